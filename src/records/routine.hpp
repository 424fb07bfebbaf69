// A routine as a trigger context describes it: its owner and instructions,
// the triggers it runs on, and the firing that set this run off. The daemon
// interprets none of it; it keeps it as read and writes it back.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "json/union.hpp"
#include "json/uuid.hpp"
#include "records/github.hpp"
#include "records/person.hpp"
#include "records/routine_event.hpp"

namespace tessild::records {

// How a run came about; the rich twin of the routine cause.
namespace routine_firing {
struct Scheduled {
  json::Timestamp scheduled_for;
  std::string schedule;  // as the service gives it; not parsed
  friend bool operator==(const Scheduled&, const Scheduled&) = default;
};
struct Manual {
  json::Timestamp requested_at;
  friend bool operator==(const Manual&, const Manual&) = default;
};
struct Event {
  RoutineEvent event;  // by value: nothing inside refers back to a firing
  std::vector<std::string> conditions;
  friend bool operator==(const Event&, const Event&) = default;
};

constexpr auto json_description(std::type_identity<Scheduled>) {
  return json::struct_variant<Scheduled>("RoutineFiring::Scheduled",
                                         json::required("scheduled_for", &Scheduled::scheduled_for),
                                         json::required("schedule", &Scheduled::schedule));
}
constexpr auto json_description(std::type_identity<Manual>) {
  return json::struct_variant<Manual>("RoutineFiring::Manual",
                                      json::required("requested_at", &Manual::requested_at));
}
constexpr auto json_description(std::type_identity<Event>) {
  return json::struct_variant<Event>(
      "RoutineFiring::Event", json::required<RoutineEventCodec>("event", &Event::event),
      json::defaulted("conditions", &Event::conditions).omit_when_empty());
}
}  // namespace routine_firing

struct RoutineFiring
    : std::variant<routine_firing::Scheduled, routine_firing::Manual, routine_firing::Event> {
  using Scheduled = routine_firing::Scheduled;
  using Manual = routine_firing::Manual;
  using Event = routine_firing::Event;
  using variant::variant;
};

constexpr auto json_description(std::type_identity<RoutineFiring>) {
  return json::internally_tagged<RoutineFiring>("RoutineFiring", "type", "scheduled", "manual",
                                                "event");
}

// Every value is a plain string, neither checked nor interpreted.
namespace routine_trigger {
struct Schedule {
  std::string cron;
  std::string timezone;
  friend bool operator==(const Schedule&, const Schedule&) = default;
};
struct Once {
  json::Timestamp at;
  friend bool operator==(const Once&, const Once&) = default;
};
struct Events {
  std::vector<std::string> events;  // required, and written even when empty
  std::vector<json::Uuid> entity_ids;
  std::optional<GithubWatch> github;
  std::vector<std::string> payload_match;
  std::optional<std::string> condition;
  friend bool operator==(const Events&, const Events&) = default;
};

constexpr auto json_description(std::type_identity<Schedule>) {
  return json::struct_variant<Schedule>("RoutineTrigger::Schedule",
                                        json::required("cron", &Schedule::cron),
                                        json::required("timezone", &Schedule::timezone));
}
constexpr auto json_description(std::type_identity<Once>) {
  return json::struct_variant<Once>("RoutineTrigger::Once", json::required("at", &Once::at));
}
constexpr auto json_description(std::type_identity<Events>) {
  return json::struct_variant<Events>(
      "RoutineTrigger::Events", json::required("events", &Events::events),
      json::defaulted("entity_ids", &Events::entity_ids).omit_when_empty(),
      json::defaulted("github", &Events::github).omit_when_none(),
      json::defaulted("payload_match", &Events::payload_match).omit_when_empty(),
      json::defaulted("condition", &Events::condition).omit_when_none());
}
}  // namespace routine_trigger

struct RoutineTrigger
    : std::variant<routine_trigger::Schedule, routine_trigger::Once, routine_trigger::Events> {
  using Schedule = routine_trigger::Schedule;
  using Once = routine_trigger::Once;
  using Events = routine_trigger::Events;
  using variant::variant;
};

constexpr auto json_description(std::type_identity<RoutineTrigger>) {
  return json::internally_tagged<RoutineTrigger>("RoutineTrigger", "type", "schedule", "once",
                                                 "events");
}

// The payload of a "routine" trigger context; all six members required.
struct RoutineContext {
  json::Uuid routine_id;
  std::string name;
  ContextPerson owner;
  std::string instructions;
  std::vector<RoutineTrigger> triggers;  // written even when empty
  RoutineFiring firing;

  friend bool operator==(const RoutineContext&, const RoutineContext&) = default;
};

constexpr auto json_description(std::type_identity<RoutineContext>) {
  using R = RoutineContext;
  return json::record<R>("RoutineContext", json::required("routine_id", &R::routine_id),
                         json::required("name", &R::name), json::required("owner", &R::owner),
                         json::required("instructions", &R::instructions),
                         json::required("triggers", &R::triggers),
                         json::required("firing", &R::firing));
}

// Readers of buffered content; each consumes its value.
json::Read<RoutineTrigger> read_routine_trigger(json::Value&& v);
json::Read<RoutineFiring> read_routine_firing(json::Value&& v);

// Each writes one object, "type" first. A routine context has no writer of
// its own: its trigger context writes its members beside "kind".
void write_routine_trigger(json::Writer& w, const RoutineTrigger& t);
void write_routine_firing(json::Writer& w, const RoutineFiring& f);

}  // namespace tessild::records
