// The parent a message lives under: a kind and its id, "type" and "id" side
// by side in one object. A document's id is a checked string, every other
// kind's a UUID.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/uuid.hpp"

namespace tessild::records {

// A document id that is empty, has white space at an end or holds a
// control character.
struct MessageParentError {
  static constexpr std::string_view type_name = "tessild::records::MessageParentError";
  std::string what() const { return "invalid message parent"; }
  std::string debug() const { return "Error"; }
  friend bool operator==(const MessageParentError&, const MessageParentError&) = default;
};

// Gives the id back unchanged when it may name a document.
std::expected<std::string, MessageParentError> validate_message_parent_id(std::string id);

class MessageParent {
 public:
  // In the order of the variant indexes.
  enum class Kind : std::uint8_t { Channel, Document, Initiative, CrmCompany, CrmContact, Call };
  static constexpr std::size_t kind_count = 6;

  // Any kind but Document.
  static MessageParent with_uuid(Kind kind, json::Uuid id) { return {kind, id, {}}; }
  static MessageParent channel(json::Uuid id) { return with_uuid(Kind::Channel, id); }
  static std::expected<MessageParent, MessageParentError> document(std::string id);

  Kind kind() const { return kind_; }
  bool is_document() const { return kind_ == Kind::Document; }
  // The UUID of every kind but Document (nil for a document).
  const json::Uuid& uuid() const { return uuid_; }
  // The id of a document (empty for the other kinds).
  const std::string& document_id() const { return document_; }

  // The "type" values, by kind.
  static constexpr std::array<std::string_view, kind_count> kind_names = {
      "channel", "document", "initiative", "crm_company", "crm_contact", "call"};
  static std::string_view kind_name(Kind kind) {
    return kind_names[static_cast<std::size_t>(kind)];
  }

  friend bool operator==(const MessageParent&, const MessageParent&) = default;

 private:
  MessageParent(Kind kind, json::Uuid uuid, std::string document)
      : kind_(kind), uuid_(uuid), document_(std::move(document)) {}

  Kind kind_;
  json::Uuid uuid_;
  std::string document_;
};

}  // namespace tessild::records
