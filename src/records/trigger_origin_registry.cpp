/*
 * Adds seven record types to the JSON registry the caller passes in, each under the name of its
 * C++ type; add or add_buffered is chosen here type by type.
 */
#include "records/trigger_origin_registry.hpp"

#include "records/caller.hpp"
#include "records/message_parent.hpp"
#include "records/routine_cause.hpp"
#include "records/trigger_origin.hpp"

namespace tessild::records {

void register_origin_types(json::Registry& registry) {
  registry.add<MessageParent>("MessageParent");
  registry.add<TriggerOrigin>("TriggerOrigin");
  registry.add_buffered<Caller>("Caller");
  registry.add_buffered<AgentActor>("AgentActor");
  registry.add_buffered<Lineage>("Lineage");
  registry.add_buffered<Root>("Root");
  registry.add_buffered<RoutineCause>("RoutineCause");
}

}  // namespace tessild::records
