// The messages of the runtime link, one JSON object per WebSocket text
// frame, tagged by "type": what the gateway sends to the machine and what
// the machine sends back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "agent/acp/message.hpp"
#include "agent/model_probe.hpp"
#include "base/report.hpp"
#include "json/error.hpp"
#include "records/runtime_event.hpp"

namespace tessild::runtime {

// ACP traffic: the JSON-RPC members stand beside "type".
struct Acp {
  agent::acp::Message message;
  // What the link's backlog was charged for it on the way out.
  std::size_t held_bytes = 0;
  bool operator==(const Acp& other) const { return message == other.message; }
};

// The gateway asks for the configured agent's session options.
struct ModelProbeRequest {
  bool operator==(const ModelProbeRequest&) const = default;
};

struct Event {
  records::RuntimeEvent event;
  bool operator==(const Event&) const = default;
};

struct ModelProbeResponse {
  agent::ModelProbeResult result;
};

// Gateway to machine: "acp" or "modelProbeRequest".
using ToRuntimeMessage = std::variant<Acp, ModelProbeRequest>;
// Machine to gateway: "acp", "event" or "modelProbeResponse".
using FromRuntimeMessage = std::variant<Acp, Event, ModelProbeResponse>;

// One frame's text: a single JSON object, followed only by space, tab,
// line feed or carriage return. "type" may stand anywhere but only once;
// a JSON-RPC member given twice is refused, other members are dropped.
json::Read<ToRuntimeMessage> read_to_runtime_message(std::string_view text);

// Compact, "type" first. Fails only when some text in the message is not
// UTF-8, which the gateway could not accept in a text frame.
Result<std::string> write_from_runtime_message(const FromRuntimeMessage& message);
// The same text in `out`, replacing what it held and keeping its capacity;
// on failure `out` holds nothing useful.
Status write_from_runtime_message(const FromRuntimeMessage& message, std::string& out);

}  // namespace tessild::runtime
