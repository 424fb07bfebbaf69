// Principal identities: "tessil|" and an e-mail address (a user), "bot|" and
// a UUID (a bot), "guest|" and a UUID (a guest).
//
// Every parser gives the owned form: the text lives in a shared, immutable
// string, so copying an identity copies no text and nothing refers to the
// text it was parsed from.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "json/error.hpp"
#include "json/uuid.hpp"

namespace tessild::records {

class PrincipalId {
 public:
  enum class Kind : std::uint8_t { User, Bot, Guest };

  // An empty user text: only a placeholder for readers that fill a record
  // member by member; no parser gives it.
  PrincipalId() = default;

  Kind kind() const { return kind_; }
  bool is_user() const { return kind_ == Kind::User; }
  bool is_bot() const { return kind_ == Kind::Bot; }
  bool is_guest() const { return kind_ == Kind::Guest; }

  // The kept text: a user's in lower case, a bot's and a guest's as read.
  std::string_view text() const { return text_ ? std::string_view(*text_) : std::string_view(); }

  // User only (empty otherwise): the address after "tessil|", its local
  // part before the at sign and its domain after it.
  std::string_view email() const;
  std::string_view local_part() const;
  std::string_view domain() const;

  // Bot only (nil otherwise).
  const json::Uuid& bot_id() const { return bot_; }

  // Identities are equal when their kind and kept text are.
  friend bool operator==(const PrincipalId& a, const PrincipalId& b) {
    return a.kind_ == b.kind_ && a.text() == b.text();
  }

 private:
  friend class IdentityBuilder;
  PrincipalId(Kind kind, std::shared_ptr<const std::string> text)
      : kind_(kind), text_(std::move(text)) {}

  Kind kind_ = Kind::User;
  std::shared_ptr<const std::string> text_;
  // User: offsets of the at sign and of the end of the domain.
  std::uint32_t at_ = 0;
  std::uint32_t domain_end_ = 0;
  json::Uuid bot_;
};

// The grammar step that refused a text and what was left of it there.
class IdentityParseError {
 public:
  // The grammar step that refused the text.
  enum class Kind : std::uint8_t { Literal, Char, Run, Count, End };

  IdentityParseError(Kind kind, std::string rest) : kind_(kind), rest_(std::move(rest)) {}

  Kind kind() const { return kind_; }
  const std::string& rest() const { return rest_; }
  static std::string_view kind_name(Kind kind);

  // "error {kind_name(kind())} at: {rest}".
  std::string what() const;
  json::Error to_json_error() const { return json::Error(what()); }

  friend bool operator==(const IdentityParseError&, const IdentityParseError&) = default;

 private:
  Kind kind_;
  std::string rest_;
};

using IdentityResult = std::expected<PrincipalId, IdentityParseError>;

// The user form only; bot and guest texts fail at the first step.
IdentityResult parse_user_identity(std::string text);
IdentityResult parse_user_identity_str(std::string_view text);
// Guest, then bot, then user; a text that is none fails with the user
// grammar's error.
IdentityResult parse_principal_id_string(std::string text);
IdentityResult parse_principal_id(std::string_view text);

// Identities are always owned; this stays for callers that ask for it.
inline PrincipalId identity_to_owned(PrincipalId id) {
  return id;
}

// Member codecs: a JSON string parsed by the user-only or the any-form
// parser; a refused text fails the reading with the parser's display text.
// Written as the kept text.
struct UserIdentityCodec {
  static json::Read<PrincipalId> read(json::Reader& r);
  static json::Read<PrincipalId> read(json::Value&& v);
  static void write(json::Writer& w, const PrincipalId& id) { w.string(id.text()); }
};

struct AnyIdentityCodec {
  static json::Read<PrincipalId> read(json::Reader& r);
  static json::Read<PrincipalId> read(json::Value&& v);
  static void write(json::Writer& w, const PrincipalId& id) { w.string(id.text()); }
};

}  // namespace tessild::records
