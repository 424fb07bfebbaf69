// The fake service's rules for a serving core on one port: storage under
// /storage, the API under /api. The harness record (owned by a user), one
// bound agent, an event stream that stays open and a gateway that upgrades.
#pragma once

#include <string>
#include <string_view>

#include "support/fake_service.hpp"

namespace tessild::test_support {

inline constexpr std::string_view SERVED_HARNESS_ID = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
inline constexpr std::string_view BOUND_BOT_ID = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

inline Json serving_core_rules() {
  const std::string harness =
      R"({"id":")" + std::string(SERVED_HARNESS_ID) +
      R"(","kind":"local","name":"box-7","owner":{"type":"user","user_id":"u1"},)"
      R"("created_by":"ada","created_at":"2026-01-02T03:04:05Z",)"
      R"("updated_at":"2026-01-02T03:04:05Z","connected":true})";
  return Json::array({
      {{"method", "GET"}, {"path", "/storage/harnesses/me"}, {"body", harness}},
      {{"method", "GET"},
       {"path", "/storage/harnesses/me/agents"},
       {"body",
        R"([{"bot_id":")" + std::string(BOUND_BOT_ID) + R"(","name":"Scout","handle":"scout"}])"}},
      {{"method", "GET"}, {"prefix", "/storage/webhook/events/stream"}, {"action", "stream"}},
      {{"method", "GET"}, {"path", "/api/runtime/ws"}, {"action", "websocket"}},
  });
}

}  // namespace tessild::test_support
