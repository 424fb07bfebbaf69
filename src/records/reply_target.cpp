/*
 * Reads and writes the reply target and the parts of the discussion around it, one function per
 * record and direction. Readers move the buffered value into json::read and return its result,
 * error included; writers only look at the record. The reply target's form is chosen by its "kind"
 * text.
 */
#include "records/reply_target.hpp"

namespace tessild::records {

json::Read<ReplyTarget> read_reply_target(json::Value&& v) {
  return json::read<ReplyTarget>(std::move(v));
}
json::Read<ContextThread> read_context_thread(json::Value&& v) {
  return json::read<ContextThread>(std::move(v));
}
json::Read<ContextMessage> read_context_message(json::Value&& v) {
  return json::read<ContextMessage>(std::move(v));
}
json::Read<ContextAttachment> read_context_attachment(json::Value&& v) {
  return json::read<ContextAttachment>(std::move(v));
}

void write_reply_target(json::Writer& w, const ReplyTarget& t) {
  json::write(w, t);
}
void write_context_thread(json::Writer& w, const ContextThread& t) {
  json::write(w, t);
}
void write_context_message(json::Writer& w, const ContextMessage& m) {
  json::write(w, m);
}
void write_context_attachment(json::Writer& w, const ContextAttachment& a) {
  json::write(w, a);
}

}  // namespace tessild::records
