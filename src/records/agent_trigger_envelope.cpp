/*
 * Reads the agent-trigger payload: from text into an Event, and from a buffered `metadata` value
 * into the body that the event kind calls for.
 */
#include "records/agent_trigger_envelope.hpp"

namespace tessild::records {

std::string_view write_event_type(AgentTriggerEventType type) {
  return json::Codec<AgentTriggerEventType>::name_of(type);
}

json::Read<Event> read_agent_trigger_envelope(std::string_view text) {
  return json::from_text<Event>(text);
}

namespace {

template <class Source>
json::Read<AgentTriggerTopicEvent> topic_event(json::Value&& metadata) {
  auto e = json::read<Source>(std::move(metadata));
  // The two Read types differ, so the error is moved into a failure that converts to the outer
  // one.
  if (!e) return json::failure(std::move(e.error()));
  return AgentTriggerTopicEvent(std::move(*e));
}

}  // namespace

json::Read<AgentTriggerTopicEvent> read_agent_trigger_event_body(AgentTriggerEventType type,
                                                                 json::Value&& metadata) {
  if (type == AgentTriggerEventType::New)
    return topic_event<NewAgentSessionEvent>(std::move(metadata));
  // Takes each type other than New, so a further enumerator would be read as an
  // ExistingAgentSessionEvent until it has a branch.
  return topic_event<ExistingAgentSessionEvent>(std::move(metadata));
}

}  // namespace tessild::records
