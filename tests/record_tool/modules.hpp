#pragma once

#include "json/registry.hpp"

namespace tessild::record_tool {

// Every module's record types.
void register_all(json::Registry& registry);

}  // namespace tessild::record_tool
