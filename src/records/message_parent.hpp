// The parent a message lives under: a kind and its id, "type" and "id" side
// by side in one object. A document's id is a checked string, every other
// kind's a UUID.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "json/union.hpp"
#include "json/uuid.hpp"

namespace tessild::records {

// A document id that is empty, has white space at an end or holds a
// control character.
struct MessageParentError {
  static constexpr std::string_view type_name = "tessild::records::MessageParentError";
  std::string what() const { return "invalid message parent"; }
  friend bool operator==(const MessageParentError&, const MessageParentError&) = default;
};

// Gives the id back unchanged when it may name a document.
std::expected<std::string, MessageParentError> validate_message_parent_id(std::string id);

// In the order of the variant indexes.
enum class MessageParentKind : std::uint8_t {
  Channel,
  Document,
  Initiative,
  CrmCompany,
  CrmContact,
  Call
};

namespace message_parent {

// The id of every kind but a document.
template <MessageParentKind K>
struct UuidId {
  json::Uuid id;
  friend bool operator==(const UuidId&, const UuidId&) = default;
};

// Holds only ids that passed validate_message_parent_id.
struct DocumentId {
  std::string id;
  friend bool operator==(const DocumentId&, const DocumentId&) = default;
};

using Variant =
    std::variant<UuidId<MessageParentKind::Channel>, DocumentId,
                 UuidId<MessageParentKind::Initiative>, UuidId<MessageParentKind::CrmCompany>,
                 UuidId<MessageParentKind::CrmContact>, UuidId<MessageParentKind::Call>>;

}  // namespace message_parent

struct MessageParent : message_parent::Variant {
  using Kind = MessageParentKind;
  using message_parent::Variant::Variant;

  // A document gets the UUID's text as its id.
  static MessageParent with_uuid(Kind kind, json::Uuid id);
  static MessageParent channel(json::Uuid id) { return with_uuid(Kind::Channel, id); }
  static std::expected<MessageParent, MessageParentError> document(std::string id);

  Kind kind() const { return static_cast<Kind>(index()); }
  bool is_document() const { return kind() == Kind::Document; }
  // The UUID of every kind but Document (nil for a document).
  json::Uuid uuid() const;
  // The id of a document (empty for the other kinds).
  std::string_view document_id() const;

  // "channel", "document", "initiative", "crm_company", "crm_contact", "call".
  static std::string_view kind_name(Kind kind);
};

// The sequence form inside a buffered array: the kind at items[next], the id
// after it; advances next past both. The caller refuses further elements.
json::Read<MessageParent> next_message_parent_element(json::Value::Array& items, std::size_t& next);
// {"type":kind,"id":id}.
void write_message_parent(json::Writer& w, const MessageParent& parent);

}  // namespace tessild::records

namespace tessild::json {

// A UUID id, read and written as a UUID.
template <records::MessageParentKind K>
struct Codec<records::message_parent::UuidId<K>> {
  using T = records::message_parent::UuidId<K>;
  static Read<T> read(Reader& r) { return wrap(Codec<Uuid>::read(r)); }
  static Read<T> read(Value&& v) { return wrap(Codec<Uuid>::read(std::move(v))); }
  static void write(Writer& w, const T& t) { Codec<Uuid>::write(w, t.id); }

 private:
  static Read<T> wrap(Read<Uuid> u) {
    if (!u) return failure(std::move(u.error()));
    return T{*u};
  }
};

// A string that must pass validate_message_parent_id.
template <>
struct Codec<records::message_parent::DocumentId> {
  using T = records::message_parent::DocumentId;
  static Read<T> read(Reader& r);
  static Read<T> read(Value&& v);
  static void write(Writer& w, const T& t) { w.string(t.id); }
};

}  // namespace tessild::json

namespace tessild::records {

constexpr auto json_description(std::type_identity<MessageParent>) {
  return json::adjacently_tagged<MessageParent>("MessageParent", "type", "id", "channel",
                                                "document", "initiative", "crm_company",
                                                "crm_contact", "call");
}

}  // namespace tessild::records
