// Planning one agent trigger: which events the daemon acts on, for which
// user the agent acts, and which text becomes the prompt (trigger_handle
// carries a plan out; dispatch holds the session steps).
//
// Planning is a pure function of the event: no I/O, no log, no lock. Every
// plan owns its parts; nothing in it refers into the event.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/uuid.hpp"
#include "records/agent_trigger_envelope.hpp"
#include "records/identity.hpp"
#include "records/message_parent.hpp"
#include "records/posted_message.hpp"
#include "records/trigger_context.hpp"
#include "records/trigger_origin.hpp"

namespace tessild::daemon {

// Why an event gives no work; the names appear in the log.
enum class SkipReason : std::uint8_t { NotFromUser, Unrecognized };

// "NotFromUser", "Unrecognized".
std::string_view skip_reason_name(SkipReason reason);

namespace plan {

// Open the session of a conversation thread (or find the one there is) and
// post the prompt to it.
struct NewSession {
  records::PrincipalId owner;  // always a user
  std::string prompt;
  records::MessageParent parent;
  std::optional<records::TriggerContext> context;
  records::TriggerOrigin origin;
  json::Uuid bot_id;
  json::Uuid thread_id;
  json::Uuid message_id;
  bool reuse_origin_message = false;
  friend bool operator==(const NewSession&, const NewSession&) = default;
};

// Open the session the service asked for; no prompt.
struct RequestedSession {
  records::PrincipalId owner;
  records::TriggerOrigin origin;
  std::optional<std::string> repo_url;
  json::Uuid session_id;
  json::Uuid bot_id;
  friend bool operator==(const RequestedSession&, const RequestedSession&) = default;
};

// Post the prompt to a session that exists.
struct ExistingSession {
  records::PrincipalId owner;
  std::string prompt;
  std::optional<records::TriggerContext> context;
  json::Uuid message_id;
  json::Uuid session_id;
  friend bool operator==(const ExistingSession&, const ExistingSession&) = default;
};

}  // namespace plan

struct TriggerPlan : std::variant<plan::NewSession, plan::RequestedSession, plan::ExistingSession> {
  using NewSession = plan::NewSession;
  using RequestedSession = plan::RequestedSession;
  using ExistingSession = plan::ExistingSession;
  using variant::variant;
};

using PlanOutcome = std::expected<TriggerPlan, SkipReason>;

// Takes the event over: its parts move into the plan or go with it.
PlanOutcome plan_trigger(records::AgentTriggerTopicEvent event);

// The steps of planning.

// The message of a mention or an existing-session event, with the event's
// context and bot.
struct MessageParts {
  records::MessagePostedMetadata message;
  std::optional<records::TriggerContext> context;
  json::Uuid bot_id;
};

struct ExistingParts {
  MessageParts parts;
  json::Uuid session_id;
};

// A mention or a top-level mention; nothing for every other new event.
std::optional<MessageParts> mention_parts(records::NewAgentSessionEvent&& event);
ExistingParts existing_parts(records::ExistingAgentSessionEvent&& event);
// The channel message as a posted message under its channel; the thread
// root is the thread, or the message itself when it starts none.
records::MessagePostedMetadata channel_message_to_posted(records::ChannelMessagePostedMetadata m);
// A user sender; else a bot's or guest's `triggered_by` when that is a
// user; else nobody. The sender wins over `triggered_by`.
std::optional<records::PrincipalId> acting_user(const records::MessagePostedMetadata& message);
// Mentioned by the acting user, or by a bot acting for that user.
records::TriggerOrigin mention_origin(const records::MessagePostedMetadata& message,
                                      const records::PrincipalId& acting);

}  // namespace tessild::daemon
