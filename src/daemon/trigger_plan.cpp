/*
 * Turns one trigger event into a plan or a reason to skip it. plan_trigger splits new-session
 * events from existing-session ones; mentions and existing-session events are first brought to one
 * shape, a posted message with its context and bot, so that one rule finds the acting user for
 * both. When that rule finds nobody, the event is skipped. Parts are moved out of the event along
 * the way, so a part has to be read before the move that takes it.
 */
#include "daemon/trigger_plan.hpp"

#include <type_traits>
#include <utility>

#include "daemon/trigger_prompt.hpp"

namespace tessild::daemon {

namespace r = records;

std::string_view skip_reason_name(SkipReason reason) {
  switch (reason) {
    case SkipReason::NotFromUser:
      return "NotFromUser";
    case SkipReason::Unrecognized:
      return "Unrecognized";
  }
  return "Unrecognized";
}

r::MessagePostedMetadata channel_message_to_posted(r::ChannelMessagePostedMetadata m) {
  r::MessagePostedMetadata out;
  out.parent = r::MessageParent::channel(m.channel_id);
  out.message_id = m.message_id;
  out.thread_id = m.thread_id;
  // A message outside a thread is its own root: message M with no thread gives M, and message M in
  // thread T gives T.
  out.root_id = m.thread_id.value_or(m.message_id);
  out.sender = std::move(m.sender);
  out.triggered_by = std::move(m.triggered_by);
  out.content = std::move(m.content);
  out.mentions = std::move(m.mentions);
  out.attachments.reserve(m.attachments.size());
  for (auto& a : m.attachments)
    out.attachments.push_back(
        {a.attachment_id, std::move(a.entity_type), std::move(a.entity_id), a.created_at});
  out.created_at = m.created_at;
  return out;
}

// Moves out of the event only when one of the two kinds matches; on nullopt the event is left as
// it was.
std::optional<MessageParts> mention_parts(r::NewAgentSessionEvent&& event) {
  if (auto* e = std::get_if<r::AgentMentionedEvent>(&event))
    return MessageParts{std::move(e->message), std::move(e->context), e->bot_id};
  if (auto* e = std::get_if<r::AgentBotMentionedEvent>(&event))
    return MessageParts{channel_message_to_posted(std::move(e->message)), std::move(e->context),
                        e->bot_id};
  return std::nullopt;
}

ExistingParts existing_parts(r::ExistingAgentSessionEvent&& event) {
  return std::visit(
      [](auto& e) -> ExistingParts {
        using E = std::decay_t<decltype(e)>;
        // Only this kind needs its message converted. Every other alternative must already carry a
        // posted message, a context, a bot_id and a session_id, or the else branch does not
        // compile.
        if constexpr (std::is_same_v<E, r::ChannelEventMetadata>)
          return {{channel_message_to_posted(std::move(e.message)), std::move(e.context), e.bot_id},
                  e.session_id};
        else
          return {{std::move(e.message), std::move(e.context), e.bot_id}, e.session_id};
      },
      event);
}

std::optional<r::PrincipalId> acting_user(const r::MessagePostedMetadata& message) {
  if (message.sender.is_user()) return message.sender;
  if (!message.triggered_by) return std::nullopt;
  // Text that does not give a user ends in nullopt, which both planners turn into NotFromUser.
  auto parsed = r::parse_user_identity_str(*message.triggered_by);
  if (!parsed) return std::nullopt;
  return r::identity_to_owned(std::move(*parsed));
}

r::TriggerOrigin mention_origin(const r::MessagePostedMetadata& message,
                                const r::PrincipalId& acting) {
  r::Caller by = r::Caller::Person{acting};
  // A sender that is neither a user nor a bot keeps the Person form, and that person is the acting
  // user, not the sender.
  if (message.sender.is_bot())
    by = r::AgentActor{message.sender.bot_id(), acting, r::Lineage::Unattributed{}};
  return r::TriggerOrigin::Mentioned{std::move(by), message.message_id};
}

namespace {

PlanOutcome plan_new(r::NewAgentSessionEvent&& event) {
  if (auto* task = std::get_if<r::AgentAssignedToTaskEvent>(&event)) {
    // Built before the plan below moves task->parent away. The event's own prompt is used only
    // when there is no context.
    std::string prompt =
        task->context ? assigned_task_prompt(task->parent) : std::move(task->prompt);
    // The discussion's id serves as both thread and message id, and only this path sets
    // reuse_origin_message.
    return TriggerPlan::NewSession{
        std::move(task->actor),   std::move(prompt),       std::move(task->parent),
        std::move(task->context), std::move(task->origin), task->bot_id,
        task->discussion_id,      task->discussion_id,     true};
  }
  if (auto* requested = std::get_if<r::AgentSessionRequestedEvent>(&event)) {
    auto owner = r::parse_user_identity(std::move(requested->owner));
    if (!owner) return std::unexpected(SkipReason::NotFromUser);
    return TriggerPlan::RequestedSession{std::move(*owner), std::move(requested->origin),
                                         std::move(requested->repo_url), requested->session_id,
                                         requested->bot_id};
  }
  auto parts = mention_parts(std::move(event));
  if (!parts) return std::unexpected(SkipReason::Unrecognized);
  auto owner = acting_user(parts->message);
  if (!owner) return std::unexpected(SkipReason::NotFromUser);
  auto& m = parts->message;
  // The origin copies the owner and reads the message's sender and id, so it is made before the
  // plan takes the owner over.
  auto origin = mention_origin(m, *owner);
  return TriggerPlan::NewSession{std::move(*owner),
                                 std::move(m.content),
                                 std::move(m.parent),
                                 std::move(parts->context),
                                 std::move(origin),
                                 parts->bot_id,
                                 m.thread_id.value_or(m.message_id),
                                 m.message_id,
                                 false};
}

PlanOutcome plan_existing(r::ExistingAgentSessionEvent&& event) {
  auto [parts, session_id] = existing_parts(std::move(event));
  auto owner = acting_user(parts.message);
  if (!owner) return std::unexpected(SkipReason::NotFromUser);
  return TriggerPlan::ExistingSession{std::move(*owner), std::move(parts.message.content),
                                      std::move(parts.context), parts.message.message_id,
                                      session_id};
}

}  // namespace

PlanOutcome plan_trigger(r::AgentTriggerTopicEvent event) {
  if (auto* e = std::get_if<r::NewAgentSessionEvent>(&event)) return plan_new(std::move(*e));
  return plan_existing(std::move(std::get<r::ExistingAgentSessionEvent>(event)));
}

}  // namespace tessild::daemon
