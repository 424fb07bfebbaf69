// Who stands behind a trigger: a person, or an agent acting for a user with
// the lineage of its action. All three unions carry their tag in "type".
#pragma once

#include <variant>

#include "json/union.hpp"
#include "json/uuid.hpp"
#include "records/identity.hpp"

namespace tessild::records {

namespace root {
struct Person {
  PrincipalId user;  // user form
  friend bool operator==(const Person&, const Person&) = default;
};
struct Routine {
  json::Uuid routine;
  friend bool operator==(const Routine&, const Routine&) = default;
};
}  // namespace root

// Where a chain of agent actions started.
struct Root : std::variant<root::Person, root::Routine> {
  using Person = root::Person;
  using Routine = root::Routine;
  using variant::variant;
};

namespace lineage {
struct Session {
  json::Uuid session;
  Root root;
  friend bool operator==(const Session&, const Session&) = default;
};
struct Unattributed {
  friend bool operator==(const Unattributed&, const Unattributed&) = default;
};
}  // namespace lineage

struct Lineage : std::variant<lineage::Session, lineage::Unattributed> {
  using Session = lineage::Session;
  using Unattributed = lineage::Unattributed;
  using variant::variant;
};

struct AgentActor {
  json::Uuid bot;            // the bare UUID, not a "bot|" identity
  PrincipalId on_behalf_of;  // user form
  Lineage lineage;
  friend bool operator==(const AgentActor&, const AgentActor&) = default;
};

namespace caller {
struct Person {
  PrincipalId user;  // user form
  friend bool operator==(const Person&, const Person&) = default;
};
}  // namespace caller

// An agent caller's AgentActor members stand flat beside "type".
struct Caller : std::variant<caller::Person, AgentActor> {
  using Person = caller::Person;
  using Agent = AgentActor;
  using variant::variant;
};

namespace root {
constexpr auto json_description(std::type_identity<Person>) {
  return json::struct_variant<Person>("Root::Person",
                                      json::required<UserIdentityCodec>("user", &Person::user));
}
constexpr auto json_description(std::type_identity<Routine>) {
  return json::struct_variant<Routine>("Root::Routine",
                                       json::required("routine", &Routine::routine));
}
}  // namespace root

namespace lineage {
constexpr auto json_description(std::type_identity<Session>) {
  return json::struct_variant<Session>("Lineage::Session",
                                       json::required("session", &Session::session),
                                       json::required("root", &Session::root));
}
}  // namespace lineage

namespace caller {
constexpr auto json_description(std::type_identity<Person>) {
  return json::struct_variant<Person>("Caller::Person",
                                      json::required<UserIdentityCodec>("user", &Person::user));
}
}  // namespace caller

constexpr auto json_description(std::type_identity<Root>) {
  return json::internally_tagged<Root>("Root", "type", "person", "routine");
}
constexpr auto json_description(std::type_identity<Lineage>) {
  return json::internally_tagged<Lineage>("Lineage", "type", "session", "unattributed");
}
constexpr auto json_description(std::type_identity<AgentActor>) {
  return json::record<AgentActor>(
      "AgentActor", json::required("bot", &AgentActor::bot),
      json::required<UserIdentityCodec>("on_behalf_of", &AgentActor::on_behalf_of),
      json::required("lineage", &AgentActor::lineage));
}
constexpr auto json_description(std::type_identity<Caller>) {
  return json::internally_tagged<Caller>("Caller", "type", "person", "agent");
}

// Readers of buffered content; each consumes its value.
json::Read<Caller> read_caller(json::Value&& v);

// One object, its "type" first.
void write_caller(json::Writer& w, const Caller& c);

}  // namespace tessild::records
