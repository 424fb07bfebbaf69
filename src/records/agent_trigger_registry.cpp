/*
 * Enters the payload, its enumeration, its unions and their bodies in the registry, each under the
 * name of its C++ type.
 */
#include "records/agent_trigger_registry.hpp"

#include "records/agent_trigger_body.hpp"
#include "records/agent_trigger_envelope.hpp"

namespace tessild::records {

void register_agent_trigger_types(json::Registry& registry) {
  // The one direct entry, matching read_agent_trigger_envelope, which starts from text; the twelve
  // below start from a json::Value.
  registry.add_direct<Event>("Event");
  registry.add_buffered<AgentTriggerTopicEvent>("AgentTriggerTopicEvent");
  registry.add_buffered<NewAgentSessionEvent>("NewAgentSessionEvent");
  registry.add_buffered<ExistingAgentSessionEvent>("ExistingAgentSessionEvent");
  registry.add_buffered<AgentConversationMessageEvent>("AgentConversationMessageEvent");
  registry.add_buffered<AgentBotMentionedEvent>("AgentBotMentionedEvent");
  registry.add_buffered<AgentMentionedEvent>("AgentMentionedEvent");
  registry.add_buffered<AgentAssignedToTaskEvent>("AgentAssignedToTaskEvent");
  registry.add_buffered<AgentSessionRequestedEvent>("AgentSessionRequestedEvent");
  registry.add_buffered<ChannelEventMetadata>("ChannelEventMetadata");
  registry.add_buffered<ThreadEventMetadata>("ThreadEventMetadata");
  // Not an alternative of either session union, unlike the seven bodies entered just above it.
  registry.add_buffered<ThreadEventKind>("ThreadEventKind");
  registry.add_buffered<AgentTriggerEventType>("AgentTriggerEventType");
}

}  // namespace tessild::records
