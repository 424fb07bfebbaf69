// One payload of the agent-trigger event stream: an event id, two optional
// correlation ids, a schema version and the event kind with its body. The
// event kind's members ("event_type", "metadata") stand in the payload's own
// object. Only read: the one outside input on the road of a trigger.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/error.hpp"
#include "json/record.hpp"
#include "json/union.hpp"
#include "json/uuid.hpp"
#include "records/agent_trigger_body.hpp"

namespace tessild::records {

// The two kinds of agent-trigger event, in the order the stream filter
// lists them. The event kind's tag takes its names from here.
enum class AgentTriggerEventType : std::uint8_t { New, Existing };

constexpr auto json_description(std::type_identity<AgentTriggerEventType>) {
  return json::enumeration<AgentTriggerEventType>("AgentTriggerEventType", "agent_trigger.new",
                                                  "agent_trigger.existing");
}

inline constexpr std::array<AgentTriggerEventType, 2> kAgentTriggerEventTypes = {
    AgentTriggerEventType::New, AgentTriggerEventType::Existing};

// "agent_trigger.new" or "agent_trigger.existing".
std::string_view write_event_type(AgentTriggerEventType type);

// An event that asks for a new agent session, tagged by "source".
struct NewAgentSessionEvent
    : std::variant<AgentConversationMessageEvent, AgentBotMentionedEvent, AgentMentionedEvent,
                   AgentAssignedToTaskEvent, AgentSessionRequestedEvent> {
  using ConversationMessage = AgentConversationMessageEvent;
  using TopLevelMentioned = AgentBotMentionedEvent;
  using Mentioned = AgentMentionedEvent;
  using AssignedToTask = AgentAssignedToTaskEvent;
  using Requested = AgentSessionRequestedEvent;
  using variant::variant;
};

constexpr auto json_description(std::type_identity<NewAgentSessionEvent>) {
  return json::internally_tagged<NewAgentSessionEvent>(
      "NewAgentSessionEvent", "source", "conversation_message", "top_level_mentioned", "mentioned",
      "assigned_to_task", "requested");
}

// An event for an agent session that already exists, tagged by "source".
struct ExistingAgentSessionEvent : std::variant<ChannelEventMetadata, ThreadEventMetadata> {
  using Channel = ChannelEventMetadata;
  using Thread = ThreadEventMetadata;
  using variant::variant;
};

constexpr auto json_description(std::type_identity<ExistingAgentSessionEvent>) {
  return json::internally_tagged<ExistingAgentSessionEvent>("ExistingAgentSessionEvent", "source",
                                                            "channel", "thread");
}

// The event kind: "event_type" names it, "metadata" holds its body.
struct AgentTriggerTopicEvent : std::variant<NewAgentSessionEvent, ExistingAgentSessionEvent> {
  using New = NewAgentSessionEvent;
  using Existing = ExistingAgentSessionEvent;
  using variant::variant;

  AgentTriggerEventType type() const { return static_cast<AgentTriggerEventType>(index()); }
};

constexpr auto json_description(std::type_identity<AgentTriggerTopicEvent>) {
  constexpr auto types = json::description_of<AgentTriggerEventType>().tags.names;
  static_assert(types.size() == json::variant_count<AgentTriggerTopicEvent>);
  return json::adjacently_tagged<AgentTriggerTopicEvent>("AgentTriggerTopicEvent", "event_type",
                                                         "metadata", types[0], types[1]);
}

struct Event {
  json::Uuid event_id;
  std::optional<json::Uuid> agent_correlation_id;
  std::optional<json::Uuid> routine_id;
  std::uint8_t schema_version = 0;  // carried, compared with nothing
  AgentTriggerTopicEvent kind;

  friend bool operator==(const Event&, const Event&) = default;
};

// The own members are read from the text, before the event kind is looked
// at; everything else waits for the end of the object.
constexpr auto json_description(std::type_identity<Event>) {
  return json::record<Event>("Event", json::required("event_id", &Event::event_id),
                             json::optional("agent_correlation_id", &Event::agent_correlation_id),
                             json::optional("routine_id", &Event::routine_id),
                             json::required("schema_version", &Event::schema_version),
                             json::flattened(&Event::kind));
}

// One event's data text: one object with only blanks after it. Gives a
// value or an error whatever the text holds.
json::Read<Event> read_agent_trigger_envelope(std::string_view text);

// The body under `metadata` once the event kind is known; consumes it.
json::Read<AgentTriggerTopicEvent> read_agent_trigger_event_body(AgentTriggerEventType type,
                                                                 json::Value&& metadata);

}  // namespace tessild::records
