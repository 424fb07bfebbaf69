// The event that set a routine off: a document, task, e-mail, channel, call
// or GitHub happening with its snapshot. Tagged by "event", sixteen
// variants and no fallback: an event the daemon does not know fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/record.hpp"
#include "json/union.hpp"
#include "json/uuid.hpp"
#include "records/call_snapshot.hpp"
#include "records/discussion_context.hpp"
#include "records/document_snapshot.hpp"
#include "records/email_snapshot.hpp"
#include "records/github.hpp"
#include "records/task_snapshot.hpp"

namespace tessild::records {

namespace routine_event {
// Has the same shape as DocumentUpdated, so only the type, and with it the variant index, tells a
// creation from an update. Two events with equal snapshots but different types compare unequal.
struct DocumentCreated {
  DocumentSnapshot document;
  friend bool operator==(const DocumentCreated&, const DocumentCreated&) = default;
};
struct DocumentUpdated {
  DocumentSnapshot document;
  friend bool operator==(const DocumentUpdated&, const DocumentUpdated&) = default;
};
// No snapshot left: the id and name as free text.
struct DocumentDeleted {
  // A plain string, so text that is not a UUID is still accepted here, unlike the id of
  // ChannelCreated.
  std::string id;
  std::string name;
  friend bool operator==(const DocumentDeleted&, const DocumentDeleted&) = default;
};
struct TaskCreated {
  TaskSnapshot task;
  friend bool operator==(const TaskCreated&, const TaskCreated&) = default;
};
// The task is a single snapshot with no earlier copy beside it, so the previous status cannot be
// worked out from this payload.
struct TaskStatusChanged {
  TaskSnapshot task;
  // Stays empty when the change came without a pull request; an empty value and a present one
  // compare unequal.
  std::optional<PullRequestChange> pull_request;
  friend bool operator==(const TaskStatusChanged&, const TaskStatusChanged&) = default;
};
struct TaskPriorityChanged {
  TaskSnapshot task;
  friend bool operator==(const TaskPriorityChanged&, const TaskPriorityChanged&) = default;
};
// Does not say which property changed; a consumer gets just the task snapshot.
struct TaskPropertyChanged {
  TaskSnapshot task;
  friend bool operator==(const TaskPropertyChanged&, const TaskPropertyChanged&) = default;
};
struct EmailReceived {
  EmailSnapshot email;
  friend bool operator==(const EmailReceived&, const EmailReceived&) = default;
};
struct ChannelCreated {
  // Read as a UUID, so text that does not parse as one fails the whole event, whereas a missing
  // name does not.
  json::Uuid id;
  std::optional<std::string> name;
  friend bool operator==(const ChannelCreated&, const ChannelCreated&) = default;
};
// Shares its one member with ChannelMentioned and ChannelMessagePatched. The member name matters,
// because discussion_description takes the address of E::discussion.
struct ChannelMessagePosted {
  DiscussionContext discussion;
  friend bool operator==(const ChannelMessagePosted&, const ChannelMessagePosted&) = default;
};
struct ChannelMentioned {
  DiscussionContext discussion;
  friend bool operator==(const ChannelMentioned&, const ChannelMentioned&) = default;
};
struct ChannelMessagePatched {
  DiscussionContext discussion;
  friend bool operator==(const ChannelMessagePatched&, const ChannelMessagePatched&) = default;
};
// What was attached, as free text: the id is not read as a UUID.
struct ChannelMessageAttachmentCreated {
  DiscussionContext discussion;
  std::string entity_type;
  std::string entity_id;
  friend bool operator==(const ChannelMessageAttachmentCreated&,
                         const ChannelMessageAttachmentCreated&) = default;
};
// Carries a different snapshot type from CallEnded under the same member name, which lets one
// helper describe both.
struct CallStarted {
  CallStartedSnapshot call;
  friend bool operator==(const CallStarted&, const CallStarted&) = default;
};
struct CallEnded {
  CallSnapshot call;
  friend bool operator==(const CallEnded&, const CallEnded&) = default;
};
struct Github {
  GithubDelivery delivery;
  friend bool operator==(const Github&, const Github&) = default;
};

// Describes any event whose sole member is called document. The helpers stand ahead of the
// json_description overloads because a function with a deduced return type must be defined before
// it is used.
template <class E>
constexpr auto document_description(std::string_view name) {
  return json::struct_variant<E>(name, json::required("document", &E::document));
}
// Fits events that hold nothing but a task. TaskStatusChanged has a second member, so it spells
// out its description instead; passing it here would compile and silently drop pull_request from
// the JSON.
template <class E>
constexpr auto task_description(std::string_view name) {
  return json::struct_variant<E>(name, json::required("task", &E::task));
}
template <class E>
constexpr auto discussion_description(std::string_view name) {
  // Names DiscussionContextCodec explicitly, so the discussion goes through that codec and not the
  // one chosen by default for its type.
  return json::struct_variant<E>(
      name, json::required<DiscussionContextCodec>("discussion", &E::discussion));
}
template <class E>
constexpr auto call_description(std::string_view name) {
  // The snapshot type is deduced from the member pointer: CallStartedSnapshot for CallStarted and
  // CallSnapshot for CallEnded.
  return json::struct_variant<E>(name, json::required("call", &E::call));
}

// Sits in the namespace of the event type so that argument-dependent lookup through
// std::type_identity can find it. The string is the name of the C++ variant; the tag in the JSON,
// "document_created", comes from the list given for RoutineEvent.
constexpr auto json_description(std::type_identity<DocumentCreated>) {
  return document_description<DocumentCreated>("RoutineEvent::DocumentCreated");
}
constexpr auto json_description(std::type_identity<DocumentUpdated>) {
  return document_description<DocumentUpdated>("RoutineEvent::DocumentUpdated");
}
constexpr auto json_description(std::type_identity<DocumentDeleted>) {
  return json::struct_variant<DocumentDeleted>("RoutineEvent::DocumentDeleted",
                                               json::required("id", &DocumentDeleted::id),
                                               json::required("name", &DocumentDeleted::name));
}
constexpr auto json_description(std::type_identity<TaskCreated>) {
  return task_description<TaskCreated>("RoutineEvent::TaskCreated");
}
// A status change without its pull request may leave it off the array.
constexpr auto json_description(std::type_identity<TaskStatusChanged>) {
  using T = TaskStatusChanged;
  // An empty pull_request is left out of the written object, not written as null, so a change
  // without one has just its tag and "task".
  return json::struct_variant<T>(
      "RoutineEvent::TaskStatusChanged", json::required("task", &T::task),
      json::defaulted("pull_request", &T::pull_request).omit_when_none());
}
constexpr auto json_description(std::type_identity<TaskPriorityChanged>) {
  return task_description<TaskPriorityChanged>("RoutineEvent::TaskPriorityChanged");
}
constexpr auto json_description(std::type_identity<TaskPropertyChanged>) {
  return task_description<TaskPropertyChanged>("RoutineEvent::TaskPropertyChanged");
}
constexpr auto json_description(std::type_identity<EmailReceived>) {
  return json::struct_variant<EmailReceived>("RoutineEvent::EmailReceived",
                                             json::required("email", &EmailReceived::email));
}
constexpr auto json_description(std::type_identity<ChannelCreated>) {
  // The name follows the same rule as pull_request above: absent reads as empty, and empty is not
  // written. The id must be there.
  return json::struct_variant<ChannelCreated>(
      "RoutineEvent::ChannelCreated", json::required("id", &ChannelCreated::id),
      json::defaulted("name", &ChannelCreated::name).omit_when_none());
}
constexpr auto json_description(std::type_identity<ChannelMessagePosted>) {
  return discussion_description<ChannelMessagePosted>("RoutineEvent::ChannelMessagePosted");
}
constexpr auto json_description(std::type_identity<ChannelMentioned>) {
  return discussion_description<ChannelMentioned>("RoutineEvent::ChannelMentioned");
}
constexpr auto json_description(std::type_identity<ChannelMessagePatched>) {
  return discussion_description<ChannelMessagePatched>("RoutineEvent::ChannelMessagePatched");
}
constexpr auto json_description(std::type_identity<ChannelMessageAttachmentCreated>) {
  using A = ChannelMessageAttachmentCreated;
  // Cannot use discussion_description, which would leave out the two entity members. It therefore
  // has to repeat DiscussionContextCodec, so that a discussion has the same JSON form in all four
  // channel message events.
  return json::struct_variant<A>(
      "RoutineEvent::ChannelMessageAttachmentCreated",
      json::required<DiscussionContextCodec>("discussion", &A::discussion),
      json::required("entity_type", &A::entity_type), json::required("entity_id", &A::entity_id));
}
constexpr auto json_description(std::type_identity<CallStarted>) {
  return call_description<CallStarted>("RoutineEvent::CallStarted");
}
constexpr auto json_description(std::type_identity<CallEnded>) {
  return call_description<CallEnded>("RoutineEvent::CallEnded");
}
constexpr auto json_description(std::type_identity<Github>) {
  // The delivery stays nested under its own key and is not spread beside the "event" tag, so its
  // member names cannot collide with that tag.
  return json::struct_variant<Github>("RoutineEvent::Github",
                                      json::required("delivery", &Github::delivery));
}
}  // namespace routine_event

// A struct of its own, not an alias of the variant, so that json_description can be overloaded on
// it in this namespace. The order of the alternatives is part of the JSON mapping, since tags are
// matched to them by position. A default-constructed value holds the first alternative,
// DocumentCreated, and does not mean "no event".
struct RoutineEvent
    : std::variant<routine_event::DocumentCreated, routine_event::DocumentUpdated,
                   routine_event::DocumentDeleted, routine_event::TaskCreated,
                   routine_event::TaskStatusChanged, routine_event::TaskPriorityChanged,
                   routine_event::TaskPropertyChanged, routine_event::EmailReceived,
                   routine_event::ChannelCreated, routine_event::ChannelMessagePosted,
                   routine_event::ChannelMentioned, routine_event::ChannelMessagePatched,
                   routine_event::ChannelMessageAttachmentCreated, routine_event::CallStarted,
                   routine_event::CallEnded, routine_event::Github> {
  using DocumentCreated = routine_event::DocumentCreated;
  using DocumentUpdated = routine_event::DocumentUpdated;
  using DocumentDeleted = routine_event::DocumentDeleted;
  using TaskCreated = routine_event::TaskCreated;
  using TaskStatusChanged = routine_event::TaskStatusChanged;
  using TaskPriorityChanged = routine_event::TaskPriorityChanged;
  using TaskPropertyChanged = routine_event::TaskPropertyChanged;
  using EmailReceived = routine_event::EmailReceived;
  using ChannelCreated = routine_event::ChannelCreated;
  using ChannelMessagePosted = routine_event::ChannelMessagePosted;
  using ChannelMentioned = routine_event::ChannelMentioned;
  using ChannelMessagePatched = routine_event::ChannelMessagePatched;
  using ChannelMessageAttachmentCreated = routine_event::ChannelMessageAttachmentCreated;
  using CallStarted = routine_event::CallStarted;
  using CallEnded = routine_event::CallEnded;
  using Github = routine_event::Github;
  using variant::variant;
};

constexpr auto json_description(std::type_identity<RoutineEvent>) {
  // The tags pair with the variant's alternatives by index: "document_created" is 0,
  // "call_started" is 13 and "github" is 15. A new event needs its type and its tag at the same
  // position in both lists. Swapping "channel_message_posted" (9) and "channel_mentioned" (10)
  // would still compile and read, because both carry a discussion, but each event would arrive as
  // the other.
  return json::internally_tagged<RoutineEvent>(
      "RoutineEvent", "event", "document_created", "document_updated", "document_deleted",
      "task_created", "task_status_changed", "task_priority_changed", "task_property_changed",
      "email_received", "channel_created", "channel_message_posted", "channel_mentioned",
      "channel_message_patched", "channel_message_attachment_created", "call_started", "call_ended",
      "github");
}

// From buffered content; consumes it.
json::Read<RoutineEvent> read_routine_event(json::Value&& v);
// One object, "event" first.
void write_routine_event(json::Writer& w, const RoutineEvent& e);

// The member codec of a firing's event (buffered only): through the
// functions above, so that the sixteen payloads are compiled once.
struct RoutineEventCodec {
  // The move is needed because v, being a named parameter, is an lvalue here and would not bind to
  // the rvalue parameter of read_routine_event.
  static json::Read<RoutineEvent> read(json::Value&& v) { return read_routine_event(std::move(v)); }
  static void write(json::Writer& w, const RoutineEvent& e) { write_routine_event(w, e); }
};

}  // namespace tessild::records
