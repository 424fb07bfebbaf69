// One subscription of the agent-trigger event stream: which event kinds, and
// for which agents. The daemon only writes it, into the stream's query.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/record.hpp"

namespace tessild::records {

struct StreamFilter {
  std::vector<std::string> events;
  std::optional<std::vector<std::string>> ids;

  friend bool operator==(const StreamFilter&, const StreamFilter&) = default;
};

constexpr auto json_description(std::type_identity<StreamFilter>) {
  using F = StreamFilter;
  return json::record<F>("StreamFilter", json::required("events", &F::events),
                         json::optional("ids", &F::ids).omit_when_none());
}

}  // namespace tessild::records
