// The person record of the trigger model: whoever a trigger names (an
// assignee, a call participant, a routine owner, a message author, ...).
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "json/record.hpp"

namespace tessild::records {

struct ContextPerson {
  std::string id;  // as the service gives it; neither a UUID nor an identity
  std::string name;
  std::optional<std::string> email;

  friend bool operator==(const ContextPerson&, const ContextPerson&) = default;
};

constexpr auto json_description(std::type_identity<ContextPerson>) {
  return json::record<ContextPerson>(
      "ContextPerson", json::required("id", &ContextPerson::id),
      json::required("name", &ContextPerson::name),
      json::defaulted("email", &ContextPerson::email).omit_when_none());
}

// Reads one buffered value, consuming it.
json::Read<ContextPerson> read_context_person(json::Value&& v);
// The one writer of a person, for every record that embeds one.
void write_context_person(json::Writer& w, const ContextPerson& p);

}  // namespace tessild::records
