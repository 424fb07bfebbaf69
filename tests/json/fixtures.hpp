// Small record and union types for the record-machinery tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/union.hpp"

namespace tessild::json::fixtures {

// Serves both as a record of its own and as the carried alternative of Shape, so its description
// is a plain record.
struct ProjectRef {
  Uuid id;
  std::string name;
};
// The std::type_identity argument selects the overload without needing a ProjectRef value, and its
// template argument lets argument-dependent lookup find this namespace.
constexpr auto json_description(std::type_identity<ProjectRef>) {
  return record<ProjectRef>("ProjectRef", required("id", &ProjectRef::id),
                            required("name", &ProjectRef::name));
}

// A defaulted member before a required one, an optional one, and defaults
// at the end.
struct Task {
  Uuid id;
  std::vector<std::string> labels;
  std::string title;
  std::optional<std::string> note;
  std::optional<Timestamp> due;
  // Differs from the 3 of default_priority, so a default taken from the description can be told
  // from this initializer.
  std::uint8_t priority = 0;
  std::vector<std::string> tags;
};
inline std::uint8_t default_priority() {
  return 3;
}
// Both pairs, `note` with `due` and `labels` with `tags`, have one member with an omit rule and
// one without, so both ways of writing an empty member can be tested.
constexpr auto json_description(std::type_identity<Task>) {
  return record<Task>("Task", required("id", &Task::id), defaulted("labels", &Task::labels),
                      required("title", &Task::title),
                      optional("note", &Task::note).omit_when_none(), optional("due", &Task::due),
                      defaulted("priority", &Task::priority, &default_priority),
                      defaulted("tags", &Task::tags).omit_when_empty());
}

struct Circle {
  std::uint32_t radius = 0;
};
constexpr auto json_description(std::type_identity<Circle>) {
  return struct_variant<Circle>("Shape::Circle", required("radius", &Circle::radius));
}
struct Nothing {};

// Three variants: a struct variant, a carried record and a unit variant.
struct Shape : std::variant<Circle, ProjectRef, Nothing> {
  using variant::variant;
};
// The labels after the tag key follow the order of the variant's alternatives: "circle" is Circle,
// "project" ProjectRef, "none" Nothing. Reordering one list means reordering the other.
constexpr auto json_description(std::type_identity<Shape>) {
  return internally_tagged<Shape>("Shape", "kind", "circle", "project", "none");
}

struct Mentioned {
  std::string by;
};
constexpr auto json_description(std::type_identity<Mentioned>) {
  return struct_variant<Mentioned>("Origin::Mentioned", required("by", &Mentioned::by));
}
struct UnknownOrigin {};
struct Origin : std::variant<Mentioned, UnknownOrigin> {
  using variant::variant;
};
// The fallback repeats the label of UnknownOrigin, an alternative without fields, so it needs no
// data from the text.
constexpr auto json_description(std::type_identity<Origin>) {
  return internally_tagged<Origin>("Origin", "origin", "mentioned", "unknown")
      .with_fallback("unknown");
}

enum class Color { red, green, blue };
// The names stand in the order of the enumerators.
constexpr auto json_description(std::type_identity<Color>) {
  return enumeration<Color>("Color", "red", "green", "blue");
}

// Adjacently tagged: the content of "channel" is a UUID, of "document" a string.
struct Parent : std::variant<Uuid, std::string> {
  using variant::variant;
};
// The first key holds the label and the second the content, as in {"type":"document","id":"abc"}.
constexpr auto json_description(std::type_identity<Parent>) {
  return adjacently_tagged<Parent>("Parent", "type", "id", "channel", "document");
}

// Everything nested in one record.
struct Envelope {
  std::string event;
  Shape shape;
  std::optional<Parent> parent;
  std::optional<Color> color;
  std::optional<Value> data;
  Origin origin;
};
// A default-constructed Origin would hold its first alternative, Mentioned with an empty `by`, so
// the default has to be spelled out by a function.
inline Origin unknown_origin() {
  return UnknownOrigin{};
}
constexpr auto json_description(std::type_identity<Envelope>) {
  return record<Envelope>("Envelope", required("event", &Envelope::event),
                          required("shape", &Envelope::shape),
                          optional("parent", &Envelope::parent).omit_when_none(),
                          optional("color", &Envelope::color).omit_when_none(),
                          optional("data", &Envelope::data).omit_when_none(),
                          defaulted("origin", &Envelope::origin, &unknown_origin));
}

// Flattened unions: their members stand in the record's own object.
// Internally tagged; the own `id` shares its key with ProjectRef's.
struct Drawing {
  // Of the three shapes only ProjectRef has an `id`, so the keys meet for kind "project" and not
  // for "circle" or "none".
  std::optional<Uuid> id;
  std::vector<std::string> layers;
  Shape shape;
};
// The flattened member is given no key of its own: a circle puts "kind" and "radius" right beside
// "layers".
constexpr auto json_description(std::type_identity<Drawing>) {
  return record<Drawing>("Drawing", optional("id", &Drawing::id).omit_when_none(),
                         defaulted("layers", &Drawing::layers).omit_when_empty(),
                         flattened(&Drawing::shape));
}

// Adjacently tagged, its content a union of its own.
struct Subject : std::variant<Shape, Origin> {
  using variant::variant;
};
// A circle here is {"about":"shape","body":{"kind":"circle","radius":2}}: the outer tag picks the
// union, the inner one its alternative.
constexpr auto json_description(std::type_identity<Subject>) {
  return adjacently_tagged<Subject>("Subject", "about", "body", "shape", "origin");
}
struct Delivery {
  Uuid id;
  std::optional<Uuid> correlation_id;
  std::uint8_t version = 0;
  Subject subject;
};
// Flattening lifts just "about" and "body" into the record. A ProjectRef's `id` stays inside
// "body", so unlike in Drawing it does not meet the record's own.
constexpr auto json_description(std::type_identity<Delivery>) {
  return record<Delivery>("Delivery", required("id", &Delivery::id),
                          optional("correlation_id", &Delivery::correlation_id),
                          required("version", &Delivery::version), flattened(&Delivery::subject));
}

}  // namespace tessild::json::fixtures
