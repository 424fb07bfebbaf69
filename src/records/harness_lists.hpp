// What the service has attached to this harness: its bound agents (GET
// /harnesses/me/agents) and its session rows (GET /harnesses/me/sessions),
// each answered as a JSON array. Read only; every member is required.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "json/uuid.hpp"

namespace tessild::records {

// One agent (bot) bound to the harness.
struct HarnessAgent {
  json::Uuid bot_id;
  std::string name;
  std::string handle;

  friend bool operator==(const HarnessAgent&, const HarnessAgent&) = default;
};

constexpr auto json_description(std::type_identity<HarnessAgent>) {
  using A = HarnessAgent;
  return json::record<A>("HarnessAgent", json::required("bot_id", &A::bot_id),
                         json::required("name", &A::name), json::required("handle", &A::handle));
}

// One agent session of the harness, as the dashboard lists it.
struct HarnessSession {
  json::Uuid session_id;
  json::Uuid bot_id;
  std::string bot_name;
  std::string bot_handle;
  std::string name;
  std::string status;  // the service's own word for it
  std::string model;
  std::string owner_id;
  json::Timestamp created_at;
  json::Timestamp modified_at;

  friend bool operator==(const HarnessSession&, const HarnessSession&) = default;
};

constexpr auto json_description(std::type_identity<HarnessSession>) {
  using S = HarnessSession;
  return json::record<S>(
      "HarnessSession", json::required("session_id", &S::session_id),
      json::required("bot_id", &S::bot_id), json::required("bot_name", &S::bot_name),
      json::required("bot_handle", &S::bot_handle), json::required("name", &S::name),
      json::required("status", &S::status), json::required("model", &S::model),
      json::required("owner_id", &S::owner_id), json::required("created_at", &S::created_at),
      json::required("modified_at", &S::modified_at));
}

// A whole answer body; the first element that does not read fails the list.
json::Read<std::vector<HarnessAgent>> read_harness_agent_list(std::string_view text);
json::Read<std::vector<HarnessSession>> read_harness_session_list(std::string_view text);

}  // namespace tessild::records
