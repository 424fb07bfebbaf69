// Registers the agent-session records with the record tool's registry: the
// session record and the answers direct, as answer bodies are read; the
// request bodies and the prompt notifications, which are only written,
// through their derived readers.
#pragma once

#include "json/registry.hpp"

namespace tessild::records {

void register_agent_session_types(json::Registry& registry);

}  // namespace tessild::records
