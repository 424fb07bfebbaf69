// The bodies of the agent-trigger events: what the service reports when it
// asks for a new agent session (a mention, a top-level mention, a message in
// a conversation, an assigned task, a requested session) and when a new
// message concerns a session that exists (in a channel or a thread). They
// arrive in the buffered `metadata` of an event and are only read; their
// writer serves the record tool's round trip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "json/record.hpp"
#include "json/union.hpp"
#include "json/uuid.hpp"
#include "records/identity.hpp"
#include "records/message_parent.hpp"
#include "records/posted_message.hpp"
#include "records/trigger_context.hpp"
#include "records/trigger_origin.hpp"

namespace tessild::records {

// How a new message addresses the agent of an existing session.
enum class ThreadEventKind : std::uint8_t { MentionThread, ExplicitReply, Inferred };

constexpr auto json_description(std::type_identity<ThreadEventKind>) {
  return json::enumeration<ThreadEventKind>("ThreadEventKind", "mention_thread", "explicit_reply",
                                            "inferred");
}

// A context given as null or left out is none.
json::Read<std::optional<TriggerContext>> read_optional_trigger_context_field(json::Value&& v);

// Member codecs of the records a body embeds (buffered only): through their
// out-of-line readers, so that each large reader is compiled once.
struct OptionalTriggerContextCodec {
  static json::Read<std::optional<TriggerContext>> read(json::Value&& v) {
    return read_optional_trigger_context_field(std::move(v));
  }
  static void write(json::Writer& w, const std::optional<TriggerContext>& c) {
    if (c)
      write_trigger_context(w, *c);
    else
      w.null();
  }
};

// Present means read, null included: only an absent origin is unknown.
struct TriggerOriginCodec {
  static json::Read<TriggerOrigin> read(json::Value&& v) {
    return read_trigger_origin(std::move(v));
  }
  static void write(json::Writer& w, const TriggerOrigin& o) { write_trigger_origin(w, o); }
};

struct PostedMessageCodec {
  static json::Read<MessagePostedMetadata> read(json::Value&& v) {
    return read_message_posted_metadata(std::move(v));
  }
  static void write(json::Writer& w, const MessagePostedMetadata& m) { json::write(w, m); }
};

struct ChannelMessageCodec {
  static json::Read<ChannelMessagePostedMetadata> read(json::Value&& v) {
    return read_channel_message_posted_metadata(std::move(v));
  }
  static void write(json::Writer& w, const ChannelMessagePostedMetadata& m) { json::write(w, m); }
};

// An agent mentioned in a posted message.
struct AgentMentionedEvent {
  json::Uuid bot_id;
  MessagePostedMetadata message;
  std::optional<TriggerContext> context;

  friend bool operator==(const AgentMentionedEvent&, const AgentMentionedEvent&) = default;
};

// An agent mentioned in a top-level channel message.
struct AgentBotMentionedEvent {
  json::Uuid bot_id;
  ChannelMessagePostedMetadata message;
  std::optional<TriggerContext> context;

  friend bool operator==(const AgentBotMentionedEvent&, const AgentBotMentionedEvent&) = default;
};

// A message posted in a conversation with an agent, for a given session.
struct AgentConversationMessageEvent {
  json::Uuid bot_id;
  json::Uuid session_id;
  MessagePostedMetadata message;
  std::optional<TriggerContext> context;

  friend bool operator==(const AgentConversationMessageEvent&,
                         const AgentConversationMessageEvent&) = default;
};

struct AgentAssignedToTaskEvent {
  json::Uuid bot_id;
  MessageParent parent;  // of the task's discussion
  json::Uuid discussion_id;
  PrincipalId actor;  // user form, the address in lower case
  std::string prompt;
  TriggerOrigin origin;  // unknown when the service sends none
  std::optional<TriggerContext> context;

  friend bool operator==(const AgentAssignedToTaskEvent&,
                         const AgentAssignedToTaskEvent&) = default;
};

struct AgentSessionRequestedEvent {
  json::Uuid bot_id;
  json::Uuid session_id;
  // Kept as sent: whoever acts on the request judges it as an identity.
  std::string owner;
  std::optional<std::string> repo_url;
  TriggerOrigin origin;
  std::optional<TriggerContext> context;

  friend bool operator==(const AgentSessionRequestedEvent&,
                         const AgentSessionRequestedEvent&) = default;
};

// A new thread message for an existing session.
struct ThreadEventMetadata {
  json::Uuid bot_id;
  json::Uuid session_id;
  ThreadEventKind kind = ThreadEventKind::MentionThread;
  MessagePostedMetadata message;
  std::optional<TriggerContext> context;

  friend bool operator==(const ThreadEventMetadata&, const ThreadEventMetadata&) = default;
};

// A new channel message for an existing session.
struct ChannelEventMetadata {
  json::Uuid bot_id;
  json::Uuid session_id;
  ThreadEventKind kind = ThreadEventKind::MentionThread;
  ChannelMessagePostedMetadata message;
  std::optional<TriggerContext> context;

  friend bool operator==(const ChannelEventMetadata&, const ChannelEventMetadata&) = default;
};

namespace agent_trigger {

// `context` defaults, so the array form may stop before it.
template <class B>
constexpr auto context_field() {
  return json::defaulted<OptionalTriggerContextCodec>("context", &B::context);
}

// The five members of a thread or channel event; only the message differs.
template <class B, class MessageCodec>
constexpr auto session_message_description(std::string_view name) {
  return json::record<B>(name, json::required("bot_id", &B::bot_id),
                         json::required("session_id", &B::session_id),
                         json::required("kind", &B::kind),
                         json::required<MessageCodec>("message", &B::message), context_field<B>());
}

}  // namespace agent_trigger

constexpr auto json_description(std::type_identity<AgentMentionedEvent>) {
  using B = AgentMentionedEvent;
  return json::record<B>("AgentMentionedEvent", json::required("bot_id", &B::bot_id),
                         json::required<PostedMessageCodec>("message", &B::message),
                         agent_trigger::context_field<B>());
}

constexpr auto json_description(std::type_identity<AgentBotMentionedEvent>) {
  using B = AgentBotMentionedEvent;
  return json::record<B>("AgentBotMentionedEvent", json::required("bot_id", &B::bot_id),
                         json::required<ChannelMessageCodec>("message", &B::message),
                         agent_trigger::context_field<B>());
}

constexpr auto json_description(std::type_identity<AgentConversationMessageEvent>) {
  using B = AgentConversationMessageEvent;
  return json::record<B>("AgentConversationMessageEvent", json::required("bot_id", &B::bot_id),
                         json::required("session_id", &B::session_id),
                         json::required<PostedMessageCodec>("message", &B::message),
                         agent_trigger::context_field<B>());
}

// Its array form may stop after the prompt: origin and context default.
constexpr auto json_description(std::type_identity<AgentAssignedToTaskEvent>) {
  using B = AgentAssignedToTaskEvent;
  return json::record<B>(
      "AgentAssignedToTaskEvent", json::required("bot_id", &B::bot_id),
      json::required("parent", &B::parent), json::required("discussion_id", &B::discussion_id),
      json::required<UserIdentityCodec>("actor", &B::actor), json::required("prompt", &B::prompt),
      json::defaulted<TriggerOriginCodec>("origin", &B::origin), agent_trigger::context_field<B>());
}

// Its array form may stop after the owner.
constexpr auto json_description(std::type_identity<AgentSessionRequestedEvent>) {
  using B = AgentSessionRequestedEvent;
  return json::record<B>(
      "AgentSessionRequestedEvent", json::required("bot_id", &B::bot_id),
      json::required("session_id", &B::session_id), json::required("owner", &B::owner),
      json::defaulted("repo_url", &B::repo_url),
      json::defaulted<TriggerOriginCodec>("origin", &B::origin), agent_trigger::context_field<B>());
}

constexpr auto json_description(std::type_identity<ThreadEventMetadata>) {
  return agent_trigger::session_message_description<ThreadEventMetadata, PostedMessageCodec>(
      "ThreadEventMetadata");
}

constexpr auto json_description(std::type_identity<ChannelEventMetadata>) {
  return agent_trigger::session_message_description<ChannelEventMetadata, ChannelMessageCodec>(
      "ChannelEventMetadata");
}

// Readers of buffered content (an object without its `source`, or the rest
// of the array form); each consumes its value.
json::Read<AgentConversationMessageEvent> read_agent_conversation_message_event(json::Value&& v);
json::Read<AgentBotMentionedEvent> read_agent_bot_mentioned_event(json::Value&& v);
json::Read<AgentMentionedEvent> read_agent_mentioned_event(json::Value&& v);
json::Read<AgentAssignedToTaskEvent> read_agent_assigned_to_task_event(json::Value&& v);
json::Read<AgentSessionRequestedEvent> read_agent_session_requested_event(json::Value&& v);
json::Read<ChannelEventMetadata> read_channel_event_metadata(json::Value&& v);
json::Read<ThreadEventMetadata> read_thread_event_metadata(json::Value&& v);
json::Read<ThreadEventKind> read_thread_event_kind(json::Value&& v);

}  // namespace tessild::records
