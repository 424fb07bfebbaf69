// How the readers' fuzz target reads one input: a first line that names a
// registered type as the record tool's arguments do ("TYPE" or
// "--buffered TYPE") picks that type, and the JSON text follows the line.
// Without such a line the first byte picks the type (modulo the number of
// types) and, by its high bit, the buffered path; the text follows it.
#pragma once

#include <string_view>

#include "record_tool/registry.hpp"

namespace tessild::fuzz {

// Every record tool type and the record machinery's own fixtures.
const record_tool::Registry& registry();

struct Pick {
  const record_tool::Registry::Entry* entry;
  const record_tool::Registry::Run* run;
  std::string_view text;
};

// Empty input picks nothing (entry null).
Pick pick(const record_tool::Registry& registry, std::string_view input);

}  // namespace tessild::fuzz
