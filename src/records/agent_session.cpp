/*
 * Turns a whole answer body into its typed record, instantiating json::from_text here so that
 * callers need just the declarations.
 */
#include "records/agent_session.hpp"

namespace tessild::records {

json::Read<CreateAgentSessionResponse> read_create_agent_session_response(std::string_view text) {
  return json::from_text<CreateAgentSessionResponse>(text);
}

json::Read<ThreadSessionExistsResponse> read_thread_session_exists_response(std::string_view text) {
  return json::from_text<ThreadSessionExistsResponse>(text);
}

}  // namespace tessild::records
