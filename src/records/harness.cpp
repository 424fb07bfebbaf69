/*
 * Reads a harness record from JSON text, matches single keys and access texts against the JSON
 * descriptions, and derives the event-stream scope from the record's team list.
 */
#include "records/harness.hpp"

namespace tessild::records {

json::Read<Harness> read_harness(std::string_view text) {
  return json::from_text<Harness>(text);
}

std::optional<std::size_t> match_harness_field(std::string_view key) {
  return json::member_index<Harness>(key);
}

std::optional<HarnessAccess> match_harness_access(std::string_view text) {
  // A tag's place is its enumerator's value, so both must keep one order: "read" is at 2, giving
  // Read.
  int i = json::description_of<HarnessAccess>().tags.index_of(text);
  if (i < 0) return std::nullopt;
  return static_cast<HarnessAccess>(i);
}

HarnessScope harness_scope(const Harness& harness) {
  return harness.shared_team_ids.empty() ? HarnessScope::User : HarnessScope::Team;
}

std::string_view write_harness_scope(HarnessScope scope) {
  return scope == HarnessScope::Team ? "team" : "user";
}

}  // namespace tessild::records
