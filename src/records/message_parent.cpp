#include "records/message_parent.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace tessild::records {

namespace {

// The code points with the Unicode White_Space property.
constexpr std::array<char32_t, 25> white_space = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool is_white_space(char32_t c) {
  return std::find(white_space.begin(), white_space.end(), c) != white_space.end();
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Decodes the code point at `pos` and moves past it; nothing on a byte that
// starts no valid sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  pos += len;
  return c;
}

}  // namespace

std::expected<std::string, MessageParentError> validate_message_parent_id(std::string id) {
  if (id.empty()) return std::unexpected(MessageParentError{});
  std::size_t pos = 0;
  bool first = true;
  char32_t last = 0;
  while (pos < id.size()) {
    auto c = next_code_point(id, pos);
    if (!c || is_control(*c) || (first && is_white_space(*c)))
      return std::unexpected(MessageParentError{});
    first = false;
    last = *c;
  }
  if (is_white_space(last)) return std::unexpected(MessageParentError{});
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
        if constexpr (requires { v.id.bytes(); }) out = v.id;
      },
      static_cast<const message_parent::Variant&>(*this));
  return out;
}

std::string_view MessageParent::document_id() const {
  if (auto* d = std::get_if<message_parent::DocumentId>(this)) return d->id;
  return {};
}

std::string_view MessageParent::kind_name(Kind kind) {
  return json::description_of<MessageParent>().tags.names[static_cast<std::size_t>(kind)];
}

json::Read<MessageParent> read_message_parent(json::Reader& r) {
  return json::Codec<MessageParent>::read(r);
}

json::Read<MessageParent> read_message_parent_from_content(json::Value&& v) {
  return json::Codec<MessageParent>::read(std::move(v));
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
  if (!id) return failure(Error(id.error().what()));
  return DocumentId{std::move(*id)};
}

}  // namespace tessild::json
