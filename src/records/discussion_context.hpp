// The discussion in which a message triggered an agent: where it takes
// place, the prompting message and its sender, where the answer belongs and
// the threads around it. Trigger contexts and channel routine events hold it
// whole; the daemon keeps it as read and writes it back.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/codec.hpp"
#include "json/record.hpp"
#include "json/uuid.hpp"
#include "records/discussion_surface.hpp"
#include "records/person.hpp"
#include "records/reply_target.hpp"

namespace tessild::records {

// The prompting message was an agent's request on behalf of a person.
struct AgentRequest {
  ContextPerson on_behalf_of;
  std::uint64_t hops = 0;  // the service's count, passed back unchanged

  friend bool operator==(const AgentRequest&, const AgentRequest&) = default;
};

struct DiscussionContext {
  DiscussionSurface surface;
  json::Uuid prompt_message_id;
  ContextPerson sender;
  std::optional<AgentRequest> agent_request;
  ReplyTarget reply_target;
  std::optional<ContextThread> thread;
  // Defaults to empty when absent, but null is refused.
  std::vector<ContextThread> channel;

  friend bool operator==(const DiscussionContext&, const DiscussionContext&) = default;
};

constexpr auto json_description(std::type_identity<AgentRequest>) {
  using A = AgentRequest;
  return json::record<A>("AgentRequest", json::required("on_behalf_of", &A::on_behalf_of),
                         json::required<json::UsizeCodec>("hops", &A::hops));
}

// The sequence form needs five elements: `agent_request` defaults, but the
// required `reply_target` stands after it.
constexpr auto json_description(std::type_identity<DiscussionContext>) {
  using D = DiscussionContext;
  return json::record<D>("DiscussionContext", json::required("surface", &D::surface),
                         json::required("prompt_message_id", &D::prompt_message_id),
                         json::required("sender", &D::sender),
                         json::defaulted("agent_request", &D::agent_request).omit_when_none(),
                         json::required("reply_target", &D::reply_target),
                         json::defaulted("thread", &D::thread).omit_when_none(),
                         json::defaulted("channel", &D::channel).omit_when_empty());
}

// Readers of buffered content; each consumes its value.
json::Read<DiscussionContext> read_discussion_context(json::Value&& v);
json::Read<AgentRequest> read_agent_request(json::Value&& v);

// The members in an object of their own, without a tag: the `discussion`
// of a follow-up and of the channel routine events.
void write_discussion_context_field(json::Writer& w, const DiscussionContext& d);
void write_agent_request(json::Writer& w, const AgentRequest& a);

// The member codec of the records that embed a discussion (buffered only):
// through the functions above, so that its reader is compiled once.
struct DiscussionContextCodec {
  static json::Read<DiscussionContext> read(json::Value&& v) {
    return read_discussion_context(std::move(v));
  }
  static void write(json::Writer& w, const DiscussionContext& d) {
    write_discussion_context_field(w, d);
  }
};

}  // namespace tessild::records
