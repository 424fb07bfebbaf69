// The fake service's log: one JSON object a line on standard output, each
// tagged by "event".
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace fake_service {

void emit(const nlohmann::ordered_json& event);

// Bytes for a log member: {"<name>": text} when they are UTF-8, else
// {"<name>_b64": base64}.
void put_bytes(nlohmann::ordered_json& event, std::string_view name, std::string_view bytes);

}  // namespace fake_service
