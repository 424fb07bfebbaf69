/*
 * Makes, checks and reads the kind and id of a message's parent. Document ids given as strings
 * pass validate_message_parent_id, both in MessageParent::document and in the DocumentId codec,
 * while with_uuid builds any kind from a UUID. The kind accessors and the JSON tags rely on the
 * variant's alternatives, the enumeration and the tag list sharing one order.
 */
#include "records/message_parent.hpp"

#include <optional>

#include "base/text.hpp"

namespace tessild::records {

std::expected<std::string, MessageParentError> validate_message_parent_id(std::string id) {
  if (id.empty()) return std::unexpected(MessageParentError{});
  std::size_t pos = 0;
  bool first = true;
  char32_t last = 0;
  // White space is refused only at the ends: "a b" passes, " a" and "a " do not. A code point that
  // fails to decode also refuses the id.
  while (pos < id.size()) {
    auto c = text::next_code_point(id, pos);
    if (!c || text::is_control(*c) || (first && text::is_white_space(*c)))
      return std::unexpected(MessageParentError{});
    first = false;
    last = *c;
  }
  if (text::is_white_space(last)) return std::unexpected(MessageParentError{});
  return id;
}

MessageParent MessageParent::with_uuid(Kind kind, json::Uuid id) {
  using namespace message_parent;
  switch (kind) {
    case Kind::Channel:
      break;
    case Kind::Document:
      // A UUID's text always passes the document-id check.
      return DocumentId{id.to_string()};
    case Kind::Initiative:
      return UuidId<Kind::Initiative>{id};
    case Kind::CrmCompany:
      return UuidId<Kind::CrmCompany>{id};
    case Kind::CrmContact:
      return UuidId<Kind::CrmContact>{id};
    case Kind::Call:
      return UuidId<Kind::Call>{id};
  }
  return UuidId<Kind::Channel>{id};
}

std::expected<MessageParent, MessageParentError> MessageParent::document(std::string id) {
  auto valid = validate_message_parent_id(std::move(id));
  if (!valid) return std::unexpected(valid.error());
  return MessageParent(message_parent::DocumentId{std::move(*valid)});
}

json::Uuid MessageParent::uuid() const {
  json::Uuid out;
  std::visit(
      [&](const auto& v) {
        // Tells the alternatives apart by their id: a document's string has no bytes(), so out
        // stays nil.
        if constexpr (requires { v.id.bytes(); }) out = v.id;
      },
      static_cast<const message_parent::Variant&>(*this));
  return out;
}

// The view points into this parent, so it must not outlive it or a change of its id.
std::string_view MessageParent::document_id() const {
  if (auto* d = std::get_if<message_parent::DocumentId>(this)) return d->id;
  return {};
}

std::string_view MessageParent::kind_name(Kind kind) {
  // CrmCompany is 3 and so picks the fourth tag, "crm_company".
  return json::description_of<MessageParent>().tags.names[static_cast<std::size_t>(kind)];
}

json::Read<MessageParent> next_message_parent_element(json::Value::Array& items,
                                                      std::size_t& next) {
  return json::next_adjacent_elements<MessageParent>(items, next);
}

void write_message_parent(json::Writer& w, const MessageParent& parent) {
  json::Codec<MessageParent>::write(w, parent);
}

}  // namespace tessild::records

namespace tessild::json {

using records::message_parent::DocumentId;

// Checking after the string is read keeps refused ids out of DocumentId; the refusal is reported
// through the reader.
Read<DocumentId> Codec<DocumentId>::read(Reader& r) {
  auto s = Codec<std::string>::read(r);
  if (!s) return failure(std::move(s.error()));
  auto id = records::validate_message_parent_id(std::move(*s));
  if (!id) return failure(r.error(id.error().what()));
  return DocumentId{std::move(*id)};
}

Read<DocumentId> Codec<DocumentId>::read(Value&& v) {
  auto s = Codec<std::string>::read(std::move(v));
  if (!s) return failure(std::move(s.error()));
  auto id = records::validate_message_parent_id(std::move(*s));
  // There is no reader here, so the error holds only the message.
  if (!id) return failure(Error(id.error().what()));
  return DocumentId{std::move(*id)};
}

}  // namespace tessild::json
