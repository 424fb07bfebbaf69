// The fake service's log: one JSON object a line on standard output, each
// tagged by "event".
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fake_service {

// Every line carries "ns", the monotonic clock when it was logged (or when
// the thing it tells of happened, where the event set it already), so that
// a benchmark can take the service's own time out of a round.
void emit(const nlohmann::ordered_json& event);
std::int64_t monotonic_ns();

// Bytes for a log member: {"<name>": text} when they are UTF-8, else
// {"<name>_b64": base64}.
void put_bytes(nlohmann::ordered_json& event, std::string_view name, std::string_view bytes);

}  // namespace fake_service
