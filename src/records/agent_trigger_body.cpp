/*
 * Defines the readers that turn buffered JSON values into agent-trigger records. All but one hand
 * the value straight to json::read, which follows the type's json_description; the context reader
 * alone branches, because a context may be null.
 */
#include "records/agent_trigger_body.hpp"

namespace tessild::records {

json::Read<std::optional<TriggerContext>> read_optional_trigger_context_field(json::Value&& v) {
  // Null is a successful read of an empty optional. A context that is present but malformed is a
  // failure and is not treated as none.
  if (v.is_null()) return std::optional<TriggerContext>();
  auto c = read_trigger_context(std::move(v));
  if (!c) return json::failure(std::move(c.error()));
  return std::optional<TriggerContext>(std::move(*c));
}

json::Read<AgentConversationMessageEvent> read_agent_conversation_message_event(json::Value&& v) {
  return json::read<AgentConversationMessageEvent>(std::move(v));
}
json::Read<AgentBotMentionedEvent> read_agent_bot_mentioned_event(json::Value&& v) {
  return json::read<AgentBotMentionedEvent>(std::move(v));
}
json::Read<AgentMentionedEvent> read_agent_mentioned_event(json::Value&& v) {
  return json::read<AgentMentionedEvent>(std::move(v));
}
json::Read<AgentAssignedToTaskEvent> read_agent_assigned_to_task_event(json::Value&& v) {
  return json::read<AgentAssignedToTaskEvent>(std::move(v));
}
json::Read<AgentSessionRequestedEvent> read_agent_session_requested_event(json::Value&& v) {
  return json::read<AgentSessionRequestedEvent>(std::move(v));
}
json::Read<ChannelEventMetadata> read_channel_event_metadata(json::Value&& v) {
  return json::read<ChannelEventMetadata>(std::move(v));
}
json::Read<ThreadEventMetadata> read_thread_event_metadata(json::Value&& v) {
  return json::read<ThreadEventMetadata>(std::move(v));
}
// Reads a bare enumeration value such as "inferred", not a record with members.
json::Read<ThreadEventKind> read_thread_event_kind(json::Value&& v) {
  return json::read<ThreadEventKind>(std::move(v));
}

}  // namespace tessild::records
