/*
 * Fills one registry, owned by the caller, by handing the same reference to the registration
 * functions of the JSON, records, update and runtime modules in turn. Nothing is returned or
 * checked here, so the outcome is whatever those functions leave in the registry. A module whose
 * function is not called here adds nothing through this path.
 */
#include "record_tool/modules.hpp"

#include "records/agent_session_registry.hpp"
#include "records/agent_trigger_registry.hpp"
#include "records/discussion_registry.hpp"
#include "records/runtime_event.hpp"
#include "records/service_registry.hpp"
#include "records/snapshot_registry.hpp"
#include "records/trigger_context_registry.hpp"
#include "records/trigger_origin_registry.hpp"
#include "update/update_registry.hpp"
#include "runtime/messages.hpp"

namespace tessild::record_tool {

void register_all(json::Registry& registry) {
  // One call per module with records; each module adds its own line here.
  json::register_json_types(registry);
  records::register_origin_types(registry);
  records::register_snapshot_types(registry);
  records::register_runtime_event_types(registry);
  records::register_discussion_types(registry);
  records::register_trigger_context_types(registry);
  records::register_agent_trigger_types(registry);
  records::register_service_types(registry);
  update::register_update_types(registry);
  records::register_runtime_event_types(registry);
  runtime::register_runtime_message_types(registry);
  records::register_agent_session_types(registry);
}

}  // namespace tessild::record_tool
