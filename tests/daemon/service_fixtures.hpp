// What the fake service answers for this harness in the serving tests:
// the harness record, the bound agents, and stream events.
#pragma once

#include <string>
#include <vector>

#include "support/fake_service.hpp"

namespace tessild::daemon::testing {

using test_support::Json;

inline constexpr const char* kHarnessId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
inline constexpr const char* kStamp = "2024-05-01T12:00:00Z";

inline std::string harness_json(bool connected, const Json& teams = Json::array()) {
  return std::string(R"({"id":")") + kHarnessId +
         R"(","kind":"local","name":"box-7","owner":{"type":"user","user_id":"u"},"shared_team_ids":)" +
         teams.dump() + R"(,"created_by":"ada","created_at":")" + kStamp + R"(","updated_at":")" +
         kStamp + R"(","connected":)" + (connected ? "true" : "false") + "}";
}

inline std::string agents_json(const std::vector<std::string>& ids) {
  Json list = Json::array();
  for (const auto& id : ids) list.push_back({{"bot_id", id}, {"name", "n"}, {"handle", "h"}});
  return list.dump();
}

inline Json get_rule(std::string path, int status, std::string body, int times = 0) {
  Json rule = {
      {"method", "GET"}, {"path", std::move(path)}, {"status", status}, {"body", std::move(body)}};
  if (times > 0) rule["times"] = times;
  return rule;
}

// An envelope of an event about an existing thread session.
inline std::string existing_envelope(const std::string& event_id, const std::string& session_id,
                                     const std::string& bot_id) {
  return R"({"event_id":")" + event_id +
         R"(","schema_version":1,"event_type":"agent_trigger.existing","metadata":{"source":"thread","bot_id":")" +
         bot_id + R"(","session_id":")" + session_id +
         R"(","kind":"mention_thread","message":{"parent":{"type":"channel","id":")" + kHarnessId +
         R"("},"message_id":")" + event_id + R"(","thread_id":null,"root_id":")" + kHarnessId +
         R"(","sender":"tessil|ada@x.io","triggered_by":null,"content":"hi","mentions":[],"attachments":[],"created_at":")" +
         kStamp + R"("}}})";
}

inline constexpr const char* kCreatedSession = "5e55105e-0000-4000-8000-00000000c0de";

// A mention of `bot_id` in a channel, which opens a new agent session.
inline std::string mention_envelope(const std::string& event_id, const std::string& bot_id) {
  return R"({"event_id":")" + event_id +
         R"(","schema_version":1,"event_type":"agent_trigger.new","metadata":{"source":"mentioned","bot_id":")" +
         bot_id +
         R"(","message":{"parent":{"type":"channel","id":"0e0c4ab8-3a3d-4c6a-9e4b-7f3f3d7a1b01"},"message_id":")" +
         event_id + R"(","thread_id":null,"root_id":")" + event_id +
         R"(","sender":"tessil|ada@x.io","content":"please look","mentions":[],"attachments":[],"created_at":")" +
         kStamp + R"("}}})";
}

// The service's answer to creating that session.
inline std::string created_session_json(const std::string& bot_id) {
  return std::string(R"({"session":{"id":")") + kCreatedSession +
         R"(","name":"s","ownerId":"o","canEdit":false,"botId":")" + bot_id +
         R"(","model":"m","harness":"h","workspace":"/w","sandboxSize":"large",)"
         R"("status":{"kind":"disconnected"},"createdAt":")" +
         kStamp + R"(","modifiedAt":")" + kStamp + R"("}})";
}

inline std::optional<std::string> header(const Json& request, std::string_view name) {
  for (const auto& h : request["headers"])
    if (h[0].get<std::string>() == name) return h[1].get<std::string>();
  return std::nullopt;
}

}  // namespace tessild::daemon::testing
