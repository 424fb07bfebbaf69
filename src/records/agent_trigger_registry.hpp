// Registers the agent-trigger payload, its event kinds and the event bodies
// with the record tool's registry.
#pragma once

#include "json/registry.hpp"

namespace tessild::records {

// The payload is read straight from the text only, as the event stream
// reads it; everything inside it buffered only.
void register_agent_trigger_types(json::Registry& registry);

}  // namespace tessild::records
