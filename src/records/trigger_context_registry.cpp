/*
 * Enters the trigger context union, its payload records and the routine types under their names,
 * all for buffered reading.
 */
#include "records/trigger_context_registry.hpp"

#include "records/discussion_context.hpp"
#include "records/routine.hpp"
#include "records/routine_event.hpp"
#include "records/trigger_context.hpp"

namespace tessild::records {

void register_trigger_context_types(json::Registry& registry) {
  // The union itself, tagged by "kind"; the payload types below are registered separately and so
  // are read without that tag.
  registry.add_buffered<TriggerContext>("TriggerContext");
  registry.add_buffered<DiscussionContext>("DiscussionContext");
  registry.add_buffered<AgentRequest>("AgentRequest");
  registry.add_buffered<FollowUpContext>("FollowUpContext");
  // An enumeration, so its JSON is a bare name such as "mention", not an object.
  registry.add_buffered<FollowUpReason>("FollowUpReason");
  registry.add_buffered<TaskAssignedContext>("TaskAssignedContext");
  registry.add_buffered<RequestedContext>("RequestedContext");
  registry.add_buffered<DispatchedContext>("DispatchedContext");
  registry.add_buffered<RoutineContext>("RoutineContext");
  registry.add_buffered<RoutineTrigger>("RoutineTrigger");
  registry.add_buffered<RoutineFiring>("RoutineFiring");
  registry.add_buffered<RoutineEvent>("RoutineEvent");
}

}  // namespace tessild::records
