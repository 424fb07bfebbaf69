// What a triggered agent is to answer, and the threads of the discussion
// around it. The daemon keeps these as read and writes them back.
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
#include "records/person.hpp"

namespace tessild::records {

// Both kinds are free text; the empty text included.
struct ContextAttachment {
  std::string entity_type;
  std::string entity_id;
  std::optional<std::string> url;

  friend bool operator==(const ContextAttachment&, const ContextAttachment&) = default;
};

struct ContextMessage {
  json::Uuid id;
  ContextPerson author;
  std::string content;
  json::Timestamp posted_at;
  // Defaults to empty when absent, but null is refused.
  std::vector<ContextAttachment> attachments;

  friend bool operator==(const ContextMessage&, const ContextMessage&) = default;
};

struct ContextThread {
  json::Uuid root_id;
  std::vector<ContextMessage> messages;
  bool messages_omitted = false;  // no default: only true or false is read

  friend bool operator==(const ContextThread&, const ContextThread&) = default;
};

constexpr auto json_description(std::type_identity<ContextAttachment>) {
  using A = ContextAttachment;
  return json::record<A>("ContextAttachment", json::required("entity_type", &A::entity_type),
                         json::required("entity_id", &A::entity_id),
                         json::defaulted("url", &A::url).omit_when_none());
}
constexpr auto json_description(std::type_identity<ContextMessage>) {
  using M = ContextMessage;
  return json::record<M>(
      "ContextMessage", json::required("id", &M::id), json::required("author", &M::author),
      json::required("content", &M::content), json::required("posted_at", &M::posted_at),
      json::defaulted("attachments", &M::attachments).omit_when_empty());
}
constexpr auto json_description(std::type_identity<ContextThread>) {
  using T = ContextThread;
  return json::record<T>("ContextThread", json::required("root_id", &T::root_id),
                         json::required("messages", &T::messages),
                         json::required("messages_omitted", &T::messages_omitted));
}

namespace reply_target {
// The answer replies to one message of a thread, quoted.
struct Quote {
  json::Uuid message_id;
  json::Uuid thread_id;
  std::string preview;
  std::optional<ContextMessage> message;  // the quoted message, when sent
  friend bool operator==(const Quote&, const Quote&) = default;
};
// The answer belongs to the whole thread.
struct Thread {
  json::Uuid root_id;
  friend bool operator==(const Thread&, const Thread&) = default;
};
struct None {
  friend bool operator==(const None&, const None&) = default;
};

constexpr auto json_description(std::type_identity<Quote>) {
  return json::struct_variant<Quote>(
      "ReplyTarget::Quote", json::required("message_id", &Quote::message_id),
      json::required("thread_id", &Quote::thread_id), json::required("preview", &Quote::preview),
      json::defaulted("message", &Quote::message).omit_when_none());
}
constexpr auto json_description(std::type_identity<Thread>) {
  return json::struct_variant<Thread>("ReplyTarget::Thread",
                                      json::required("root_id", &Thread::root_id));
}
}  // namespace reply_target

struct ReplyTarget : std::variant<reply_target::Quote, reply_target::Thread, reply_target::None> {
  using Quote = reply_target::Quote;
  using Thread = reply_target::Thread;
  using None = reply_target::None;
  using variant::variant;
};

constexpr auto json_description(std::type_identity<ReplyTarget>) {
  return json::internally_tagged<ReplyTarget>("ReplyTarget", "kind", "quote", "thread", "none");
}

// Readers of buffered content; each consumes its value.
json::Read<ReplyTarget> read_reply_target(json::Value&& v);
json::Read<ContextThread> read_context_thread(json::Value&& v);
json::Read<ContextMessage> read_context_message(json::Value&& v);
json::Read<ContextAttachment> read_context_attachment(json::Value&& v);

// Each writes one object; a reply target with "kind" first.
void write_reply_target(json::Writer& w, const ReplyTarget& t);
void write_context_thread(json::Writer& w, const ContextThread& t);
void write_context_message(json::Writer& w, const ContextMessage& m);
void write_context_attachment(json::Writer& w, const ContextAttachment& a);

}  // namespace tessild::records
