// Why an agent was triggered and what surrounds the trigger: a discussion,
// a follow-up addressed to it, an assigned task, a requested or dispatched
// session, or a run of one of its routines. Read with the event body, kept
// with the planned trigger, and written back with the prompt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "json/union.hpp"
#include "json/uuid.hpp"
#include "records/discussion_context.hpp"
#include "records/person.hpp"
#include "records/routine.hpp"
#include "records/task_snapshot.hpp"

namespace tessild::records {

// How a follow-up message was addressed to the agent.
enum class FollowUpReason : std::uint8_t { Mention, ExplicitReply, Inferred };

constexpr auto json_description(std::type_identity<FollowUpReason>) {
  return json::enumeration<FollowUpReason>("FollowUpReason", "mention", "explicit_reply",
                                           "inferred");
}

struct FollowUpContext {
  FollowUpReason addressed_by = FollowUpReason::Mention;
  DiscussionContext discussion;  // written without a tag of its own

  friend bool operator==(const FollowUpContext&, const FollowUpContext&) = default;
};

struct TaskAssignedContext {
  TaskSnapshot task;
  ContextPerson assigned_by;
  json::Timestamp assigned_at;
  json::Uuid discussion_id;

  friend bool operator==(const TaskAssignedContext&, const TaskAssignedContext&) = default;
};

struct RequestedContext {
  ContextPerson requested_by;
  json::Timestamp requested_at;
  std::optional<std::string> repo_url;

  friend bool operator==(const RequestedContext&, const RequestedContext&) = default;
};

struct DispatchedContext {
  ContextPerson dispatched_by;
  json::Timestamp dispatched_at;
  // Always written, null when none; its element is needed in the sequence form.
  std::optional<json::Uuid> from_bot;
  std::optional<json::Uuid> from_session;
  std::optional<std::string> repo_url;

  friend bool operator==(const DispatchedContext&, const DispatchedContext&) = default;
};

constexpr auto json_description(std::type_identity<FollowUpContext>) {
  using F = FollowUpContext;
  return json::record<F>("FollowUpContext", json::required("addressed_by", &F::addressed_by),
                         json::required<DiscussionContextCodec>("discussion", &F::discussion));
}
constexpr auto json_description(std::type_identity<TaskAssignedContext>) {
  using T = TaskAssignedContext;
  return json::record<T>("TaskAssignedContext", json::required("task", &T::task),
                         json::required("assigned_by", &T::assigned_by),
                         json::required("assigned_at", &T::assigned_at),
                         json::required("discussion_id", &T::discussion_id));
}
constexpr auto json_description(std::type_identity<RequestedContext>) {
  using R = RequestedContext;
  return json::record<R>("RequestedContext", json::required("requested_by", &R::requested_by),
                         json::required("requested_at", &R::requested_at),
                         json::defaulted("repo_url", &R::repo_url).omit_when_none());
}
constexpr auto json_description(std::type_identity<DispatchedContext>) {
  using D = DispatchedContext;
  return json::record<D>("DispatchedContext", json::required("dispatched_by", &D::dispatched_by),
                         json::required("dispatched_at", &D::dispatched_at),
                         json::optional("from_bot", &D::from_bot),
                         json::defaulted("from_session", &D::from_session).omit_when_none(),
                         json::defaulted("repo_url", &D::repo_url).omit_when_none());
}

// "mentioned" (0) and "conversation" (2) carry the same record; the index
// keeps which tag was read, and that tag is written back.
struct TriggerContext
    : std::variant<DiscussionContext, FollowUpContext, DiscussionContext, TaskAssignedContext,
                   RequestedContext, DispatchedContext, RoutineContext> {
  // The variants' indexes, to build one by kind and to tell the kinds apart.
  enum Kind : std::size_t {
    Mentioned,
    FollowUp,
    Conversation,
    TaskAssigned,
    Requested,
    Dispatched,
    Routine
  };
  using variant::variant;
};

constexpr auto json_description(std::type_identity<TriggerContext>) {
  return json::internally_tagged<TriggerContext>("TriggerContext", "kind", "mentioned", "follow_up",
                                                 "conversation", "task_assigned", "requested",
                                                 "dispatched", "routine");
}

// From buffered content; consumes it.
json::Read<TriggerContext> read_trigger_context(json::Value&& v);
// One object, "kind" first and the payload's members beside it.
void write_trigger_context(json::Writer& w, const TriggerContext& c);

}  // namespace tessild::records
