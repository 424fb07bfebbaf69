// Registers the trigger contexts with their payloads, the discussion
// context and the routines (contexts, triggers, firings and events) with
// the record tool's registry.
#pragma once

#include "json/registry.hpp"

namespace tessild::records {

// All buffered only: these records arrive inside event payloads.
void register_trigger_context_types(json::Registry& registry);

}  // namespace tessild::records
