// The posted message whose posting triggered an agent, with the entities it
// mentions and the ones attached to it. The daemon only reads these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "json/union.hpp"
#include "json/uuid.hpp"
#include "records/identity.hpp"
#include "records/message_parent.hpp"

namespace tessild::records {

// The visibility of a channel; read here and in channel surfaces.
enum class ChannelType : std::uint8_t { Public, Private, DirectMessage, Team };

constexpr auto json_description(std::type_identity<ChannelType>) {
  return json::enumeration<ChannelType>("ChannelType", "public", "private", "direct_message",
                                        "team");
}

// Both kinds are free text: neither is checked against the service's kinds.
struct SimpleMention {
  std::string entity_type;
  std::string entity_id;  // not necessarily a UUID

  friend bool operator==(const SimpleMention&, const SimpleMention&) = default;
};

// The two attachment records hold the same members; only the type name in
// their errors tells them apart.
struct MessageEventAttachment {
  json::Uuid attachment_id;
  std::string entity_type;
  std::string entity_id;
  json::Timestamp created_at;

  friend bool operator==(const MessageEventAttachment&, const MessageEventAttachment&) = default;
};

struct ChannelEventAttachment {
  json::Uuid attachment_id;
  std::string entity_type;
  std::string entity_id;
  json::Timestamp created_at;

  friend bool operator==(const ChannelEventAttachment&, const ChannelEventAttachment&) = default;
};

// A message posted under a parent (a channel, a document, a call, ...).
struct MessagePostedMetadata {
  MessageParent parent;
  json::Uuid message_id;
  std::optional<json::Uuid> thread_id;
  json::Uuid root_id;
  PrincipalId sender;  // any form
  // Kept as sent; whoever acts on it reads it as an identity then.
  std::optional<std::string> triggered_by;
  std::string content;
  std::vector<SimpleMention> mentions;
  std::vector<MessageEventAttachment> attachments;
  json::Timestamp created_at;

  friend bool operator==(const MessagePostedMetadata&, const MessagePostedMetadata&) = default;
};

// A message posted in a channel, with the channel's visibility.
struct ChannelMessagePostedMetadata {
  json::Uuid channel_id;
  json::Uuid message_id;
  std::optional<json::Uuid> thread_id;
  PrincipalId sender;  // any form
  std::optional<std::string> triggered_by;
  ChannelType channel_type = ChannelType::Public;
  std::string content;
  std::vector<SimpleMention> mentions;
  std::vector<ChannelEventAttachment> attachments;
  json::Timestamp created_at;

  friend bool operator==(const ChannelMessagePostedMetadata&,
                         const ChannelMessagePostedMetadata&) = default;
};

constexpr auto json_description(std::type_identity<SimpleMention>) {
  using M = SimpleMention;
  return json::record<M>("SimpleMention", json::required("entity_type", &M::entity_type),
                         json::required("entity_id", &M::entity_id));
}

template <class A>
constexpr auto event_attachment_description(std::string_view name) {
  return json::record<A>(name, json::required("attachment_id", &A::attachment_id),
                         json::required("entity_type", &A::entity_type),
                         json::required("entity_id", &A::entity_id),
                         json::required("created_at", &A::created_at));
}
constexpr auto json_description(std::type_identity<MessageEventAttachment>) {
  return event_attachment_description<MessageEventAttachment>("MessageEventAttachment");
}
constexpr auto json_description(std::type_identity<ChannelEventAttachment>) {
  return event_attachment_description<ChannelEventAttachment>("ChannelEventAttachment");
}

// No member has a default: the sequence form needs all ten elements.
constexpr auto json_description(std::type_identity<MessagePostedMetadata>) {
  using M = MessagePostedMetadata;
  return json::record<M>(
      "MessagePostedMetadata", json::required("parent", &M::parent),
      json::required("message_id", &M::message_id), json::optional("thread_id", &M::thread_id),
      json::required("root_id", &M::root_id),
      json::required<AnyIdentityCodec>("sender", &M::sender),
      json::optional("triggered_by", &M::triggered_by), json::required("content", &M::content),
      json::required("mentions", &M::mentions), json::required("attachments", &M::attachments),
      json::required("created_at", &M::created_at));
}

constexpr auto json_description(std::type_identity<ChannelMessagePostedMetadata>) {
  using M = ChannelMessagePostedMetadata;
  return json::record<M>(
      "ChannelMessagePostedMetadata", json::required("channel_id", &M::channel_id),
      json::required("message_id", &M::message_id), json::optional("thread_id", &M::thread_id),
      json::required<AnyIdentityCodec>("sender", &M::sender),
      json::optional("triggered_by", &M::triggered_by),
      json::required("channel_type", &M::channel_type), json::required("content", &M::content),
      json::required("mentions", &M::mentions), json::required("attachments", &M::attachments),
      json::required("created_at", &M::created_at));
}

// Readers of buffered content; each consumes its value.
json::Read<MessagePostedMetadata> read_message_posted_metadata(json::Value&& v);
json::Read<ChannelMessagePostedMetadata> read_channel_message_posted_metadata(json::Value&& v);
json::Read<MessageEventAttachment> read_message_event_attachment(json::Value&& v);
json::Read<ChannelEventAttachment> read_channel_event_attachment(json::Value&& v);
json::Read<SimpleMention> read_simple_mention(json::Value&& v);

json::Read<ChannelType> read_channel_type(json::Value&& v);
// The name as a JSON string.
void write_channel_type(json::Writer& w, ChannelType t);

}  // namespace tessild::records
