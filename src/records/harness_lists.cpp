/*
 * Parses a whole answer body into a vector of agents or sessions, each element following its own
 * json_description.
 */
#include "records/harness_lists.hpp"

namespace tessild::records {

json::Read<std::vector<HarnessAgent>> read_harness_agent_list(std::string_view text) {
  return json::from_text<std::vector<HarnessAgent>>(text);
}

json::Read<std::vector<HarnessSession>> read_harness_session_list(std::string_view text) {
  return json::from_text<std::vector<HarnessSession>>(text);
}

}  // namespace tessild::records
