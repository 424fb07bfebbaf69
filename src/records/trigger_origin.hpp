// Where a trigger came from, tagged by "origin". A tag value that names no
// known origin reads as Unknown (and is written back as "unknown" alone), so
// a record carrying an origin of a newer kind still reads.
#pragma once

#include <string>
#include <variant>

#include "json/union.hpp"
#include "json/uuid.hpp"
#include "records/caller.hpp"
#include "records/identity.hpp"
#include "records/routine_cause.hpp"

namespace tessild::records {

namespace origin {
// The author is a Caller here, while Conversation takes a PrincipalId, so code that handles both
// cannot treat the two by members as one type.
struct Mentioned {
  Caller by;
  json::Uuid message_id;
  friend bool operator==(const Mentioned&, const Mentioned&) = default;
};
struct Conversation {
  // The type alone does not hold this to a user; the description below does so for JSON by naming
  // UserIdentityCodec. Code that fills the member directly must keep to the user form itself.
  PrincipalId by;  // user form
  json::Uuid message_id;
  friend bool operator==(const Conversation&, const Conversation&) = default;
};
struct TaskAssigned {
  Caller by;
  // Kept as text because task ids are not UUIDs.
  std::string task;
  friend bool operator==(const TaskAssigned&, const TaskAssigned&) = default;
};
// Holds the members of TaskAssigned and the project as well; unlike the task, the project must be
// a UUID.
struct ProjectInherited {
  Caller by;
  std::string task;
  json::Uuid project;
  friend bool operator==(const ProjectInherited&, const ProjectInherited&) = default;
};
struct Requested {
  PrincipalId by;  // user form
  friend bool operator==(const Requested&, const Requested&) = default;
};
struct Dispatched {
  PrincipalId on_behalf_of;  // user form
  friend bool operator==(const Dispatched&, const Dispatched&) = default;
};
struct Routine {
  json::Uuid routine;
  // A tagged union nested in another: the outer object is tagged by "origin" and this one by
  // "type". A manual run, for example, has "origin": "routine" outside and "firing": {"type":
  // "manual"} inside.
  RoutineCause firing;
  friend bool operator==(const Routine&, const Routine&) = default;
};
// Has no json_description, as it carries no members; its tag is its whole JSON form.
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

constexpr auto json_description(std::type_identity<Mentioned>) {
  return json::struct_variant<Mentioned>("TriggerOrigin::Mentioned",
                                         json::required("by", &Mentioned::by),
                                         json::required("message_id", &Mentioned::message_id));
}
constexpr auto json_description(std::type_identity<Conversation>) {
  // Without the explicit codec, by would take the default form of PrincipalId. Requested and
  // Dispatched name the same codec for the same reason.
  return json::struct_variant<Conversation>(
      "TriggerOrigin::Conversation", json::required<UserIdentityCodec>("by", &Conversation::by),
      json::required("message_id", &Conversation::message_id));
}
constexpr auto json_description(std::type_identity<TaskAssigned>) {
  return json::struct_variant<TaskAssigned>("TriggerOrigin::TaskAssigned",
                                            json::required("by", &TaskAssigned::by),
                                            json::required("task", &TaskAssigned::task));
}
constexpr auto json_description(std::type_identity<ProjectInherited>) {
  return json::struct_variant<ProjectInherited>(
      "TriggerOrigin::ProjectInherited", json::required("by", &ProjectInherited::by),
      json::required("task", &ProjectInherited::task),
      json::required("project", &ProjectInherited::project));
}
constexpr auto json_description(std::type_identity<Requested>) {
  return json::struct_variant<Requested>("TriggerOrigin::Requested",
                                         json::required<UserIdentityCodec>("by", &Requested::by));
}
constexpr auto json_description(std::type_identity<Dispatched>) {
  // The JSON key is "on_behalf_of", not "by" as in the other origins that name a person.
  return json::struct_variant<Dispatched>(
      "TriggerOrigin::Dispatched",
      json::required<UserIdentityCodec>("on_behalf_of", &Dispatched::on_behalf_of));
}
constexpr auto json_description(std::type_identity<Routine>) {
  return json::struct_variant<Routine>("TriggerOrigin::Routine",
                                       json::required("routine", &Routine::routine),
                                       json::required("firing", &Routine::firing));
}
}  // namespace origin

// The order of the alternatives must match the tag list in json_description below. The default
// constructor is written out because the implicit one would pick the first alternative, Mentioned,
// and claim an origin that was never given.
struct TriggerOrigin : std::variant<origin::Mentioned, origin::Conversation, origin::TaskAssigned,
                                    origin::ProjectInherited, origin::Requested, origin::Dispatched,
                                    origin::Routine, origin::Unknown> {
  using Mentioned = origin::Mentioned;
  using Conversation = origin::Conversation;
  using TaskAssigned = origin::TaskAssigned;
  using ProjectInherited = origin::ProjectInherited;
  using Requested = origin::Requested;
  using Dispatched = origin::Dispatched;
  using Routine = origin::Routine;
  using Unknown = origin::Unknown;
  using variant::variant;

  // The origin of a record that carries none.
  TriggerOrigin() : variant(Unknown{}) {}
  // True for a default-constructed origin, for the tag "unknown" and for an unrecognised tag
  // alike; the three cannot be told apart afterwards.
  bool is_unknown() const { return std::holds_alternative<Unknown>(*this); }
};

constexpr auto json_description(std::type_identity<TriggerOrigin>) {
  // Tags pair with alternatives by position, from "mentioned" at 0 to "unknown" at 7. As buffered
  // content may give the tag as an index, inserting or reordering entries changes what such a
  // number means, even if both lists are kept in step. The fallback repeats the last tag:
  // {"origin": "imported", "task": "t1"} reads as Unknown, and the original tag and the task are
  // lost when it is written back.
  return json::internally_tagged<TriggerOrigin>(
             "TriggerOrigin", "origin", "mentioned", "conversation", "task_assigned",
             "project_inherited", "requested", "dispatched", "routine", "unknown")
      .with_fallback("unknown");
}

// From buffered content (a tag may also be a non-negative integer index);
// consumes it.
json::Read<TriggerOrigin> read_trigger_origin(json::Value&& v);
// Straight from JSON text (string tags only).
json::Read<TriggerOrigin> read_trigger_origin_json(json::Reader& r);
// One object, "origin" first.
void write_trigger_origin(json::Writer& w, const TriggerOrigin& o);

}  // namespace tessild::records
