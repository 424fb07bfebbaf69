/*
 * Reads the records of a posted message from values that are already buffered. Each reader moves
 * its value into json::read, where the json_description of the named type sets the keys, and hands
 * back the record or the error unchanged. Only the channel type is also written.
 */
#include "records/posted_message.hpp"

namespace tessild::records {

json::Read<MessagePostedMetadata> read_message_posted_metadata(json::Value&& v) {
  return json::read<MessagePostedMetadata>(std::move(v));
}
json::Read<ChannelMessagePostedMetadata> read_channel_message_posted_metadata(json::Value&& v) {
  return json::read<ChannelMessagePostedMetadata>(std::move(v));
}
json::Read<MessageEventAttachment> read_message_event_attachment(json::Value&& v) {
  return json::read<MessageEventAttachment>(std::move(v));
}
json::Read<ChannelEventAttachment> read_channel_event_attachment(json::Value&& v) {
  return json::read<ChannelEventAttachment>(std::move(v));
}
json::Read<SimpleMention> read_simple_mention(json::Value&& v) {
  return json::read<SimpleMention>(std::move(v));
}

json::Read<ChannelType> read_channel_type(json::Value&& v) {
  return json::read<ChannelType>(std::move(v));
}
void write_channel_type(json::Writer& w, ChannelType t) {
  json::write(w, t);
}

}  // namespace tessild::records
