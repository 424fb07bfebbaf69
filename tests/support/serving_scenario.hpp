// The fake service's rules for a serving core on one port: storage under
// /storage, the API under /api. The harness record (owned by a user), one
// bound agent, an event stream that stays open and a gateway that upgrades.
#pragma once

#include <string>
#include <string_view>

#include "support/fake_service.hpp"

namespace tessild::test_support {

inline constexpr std::string_view kServedHarnessId = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
inline constexpr std::string_view kBoundBotId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

inline Json serving_core_rules() {
  const std::string harness =
      R"({"id":")" + std::string(kServedHarnessId) +
      R"(","kind":"local","name":"box-7","owner":{"type":"user","user_id":"u1"},)"
      R"("created_by":"ada","created_at":"2026-01-02T03:04:05Z",)"
      R"("updated_at":"2026-01-02T03:04:05Z","connected":true})";
  return Json::array({
      {{"method", "GET"}, {"path", "/storage/harnesses/me"}, {"body", harness}},
      {{"method", "GET"},
       {"path", "/storage/harnesses/me/agents"},
       {"body",
        R"([{"bot_id":")" + std::string(kBoundBotId) + R"(","name":"Scout","handle":"scout"}])"}},
      {{"method", "GET"}, {"prefix", "/storage/webhook/events/stream"}, {"action", "stream"}},
      {{"method", "GET"}, {"path", "/api/runtime/ws"}, {"action", "websocket"}},
  });
}

inline constexpr std::string_view kOpenedSessionId = "c0ffee00-1234-4abc-9def-0123456789ab";
inline constexpr std::string_view kMentioningUser = "tessil|ada@example.com";

// The session calls a mention makes: the session opened, then prompted.
inline Json session_call_rules() {
  const std::string session =
      R"({"session":{"id":")" + std::string(kOpenedSessionId) +
      R"(","name":"s","archivedBy":{"user":null},"ownerId":"o","canEdit":true,)"
      R"("threadParent":["document","doc-7"],"botId":")" +
      std::string(kBoundBotId) +
      R"(","model":"m","harness":"h","workspace":"/w","sandboxSize":"large",)"
      R"("status":{"event":"acp_ready","kind":"event"},"origin":{"origin":"unknown"},)"
      R"("external":["devin"],"createdAt":"2026-01-02T03:04:05Z","modifiedAt":"2026-01-02T03:04:05Z"}})";
  return Json::array({
      {{"method", "POST"}, {"path", "/api/agent-sessions"}, {"body", session}},
      {{"method", "POST"}, {"prefix", "/api/agent-sessions/"}, {"status", 200}},
  });
}

// A user's mention of the bound bot in a document, as the event stream
// sends it.
inline std::string mention_event() {
  return R"({"event_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","schema_version":1,)"
         R"("event_type":{"agent_trigger.new":null},"metadata":{"source":"mentioned","bot_id":")" +
         std::string(kBoundBotId) +
         R"(","message":{"parent":["document","doc-7"],)"
         R"("message_id":"9b2f6a10-4c1e-4f55-8d0a-2a4c7e8f9d10",)"
         R"("root_id":"9b2f6a10-4c1e-4f55-8d0a-2a4c7e8f9d10","sender":")" +
         std::string(kMentioningUser) +
         R"(","content":"please look","mentions":[],"attachments":[],)"
         R"("created_at":"2026-01-02T03:04:05Z"},"context":null}})";
}

// A pairing that starts with `code`, polled each second, whose claim answers
// 202 `pending` times and then hands over a harness record with `harness_id`
// and the token.
struct PairingScript {
  std::string_view pairing_id;
  std::string_view code;
  std::string_view device_secret;
  std::string expires_at;
  int pending = 1;
  std::string_view harness_id;
  std::string token;
};

inline Json pairing_rules(const PairingScript& p) {
  const std::string claim = "/storage/harness-pairings/" + std::string(p.pairing_id) + "/claim";
  return Json::array({
      {{"method", "POST"},
       {"path", "/storage/harness-pairings"},
       {"status", 201},
       {"body", R"({"pairing_id":")" + std::string(p.pairing_id) + R"(","code":")" +
                    std::string(p.code) + R"(","device_secret":")" + std::string(p.device_secret) +
                    R"(","expires_at":")" + p.expires_at + R"(","poll_interval_seconds":1})"}},
      {{"path", claim}, {"status", 202}, {"times", p.pending}},
      {{"path", claim},
       {"status", 200},
       {"body", R"({"harness":{"id":")" + std::string(p.harness_id) +
                    R"(","kind":"local","name":"box-7","owner":{"type":"user","user_id":"u1"},)"
                    R"("created_by":"ada","created_at":"2026-01-02T03:04:05Z",)"
                    R"("updated_at":"2026-01-02T03:04:05Z","connected":false},"token":")" +
                    p.token + R"("})"}},
  });
}

}  // namespace tessild::test_support
