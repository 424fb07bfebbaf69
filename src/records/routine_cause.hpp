// Why a routine ran: on its schedule, by hand, or because of an event.
// Tagged by "type"; the lean twin of the routine firing.
#pragma once

#include <variant>

#include "json/union.hpp"
#include "json/uuid.hpp"

namespace tessild::records {

namespace routine_cause {
struct Scheduled {
  friend bool operator==(const Scheduled&, const Scheduled&) = default;
};
struct Manual {
  friend bool operator==(const Manual&, const Manual&) = default;
};
struct Event {
  json::Uuid event_id;
  friend bool operator==(const Event&, const Event&) = default;
};

constexpr auto json_description(std::type_identity<Event>) {
  return json::struct_variant<Event>("RoutineCause::Event",
                                     json::required("event_id", &Event::event_id));
}
}  // namespace routine_cause

struct RoutineCause
    : std::variant<routine_cause::Scheduled, routine_cause::Manual, routine_cause::Event> {
  using Scheduled = routine_cause::Scheduled;
  using Manual = routine_cause::Manual;
  using Event = routine_cause::Event;
  using variant::variant;
};

constexpr auto json_description(std::type_identity<RoutineCause>) {
  return json::internally_tagged<RoutineCause>("RoutineCause", "type", "scheduled", "manual",
                                               "event");
}

}  // namespace tessild::records
