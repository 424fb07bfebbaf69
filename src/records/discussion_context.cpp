/*
 * Reads and writes a discussion and an agent request through the generic json functions.
 * DiscussionContextCodec calls the discussion pair, so a change there reaches each record using
 * that codec.
 */
#include "records/discussion_context.hpp"

namespace tessild::records {

json::Read<DiscussionContext> read_discussion_context(json::Value&& v) {
  return json::read<DiscussionContext>(std::move(v));
}
json::Read<AgentRequest> read_agent_request(json::Value&& v) {
  return json::read<AgentRequest>(std::move(v));
}

void write_discussion_context_field(json::Writer& w, const DiscussionContext& d) {
  json::write(w, d);
}
void write_agent_request(json::Writer& w, const AgentRequest& a) {
  json::write(w, a);
}

}  // namespace tessild::records
