/*
 * Parses identity texts into PrincipalId values and reads them from JSON strings. A text is tried
 * as guest, bot and user in turn, or as a user alone; the user matcher also records where the
 * address splits. IdentityBuilder makes the value from the accepted text and those offsets, which
 * email(), local_part() and domain() later slice without parsing again. A refusal carries the
 * grammar step and the unread rest, and the JSON codecs turn it into a reading error.
 */
#include "records/identity.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace tessild::records {

namespace {

// Has no bar, unlike the other two: match_user checks it as its own step, so "tessilx" fails as
// Char with "x" left, not as Literal.
constexpr std::string_view kUserPrefix = "tessil";
constexpr std::string_view kBotPrefix = "bot|";
constexpr std::string_view kGuestPrefix = "guest|";

bool is_atom_char(char c) {
  return text::is_ascii_alphanumeric(c) ||
         std::string_view("!#%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
}

bool is_label_char(char c) {
  return text::is_ascii_alphanumeric(c) || c == '-';
}

// Where a user identity's address splits, found by the grammar.
struct UserShape {
  std::size_t at;
  std::size_t domain_end;
};

using Kind = IdentityParseError::Kind;

// Copies the rest, so the error does not depend on the parsed text, which the parsers hold in a
// parameter of their own.
std::unexpected<IdentityParseError> refuse(Kind kind, std::string_view text, std::size_t pos) {
  return std::unexpected(IdentityParseError(kind, std::string(text.substr(pos))));
}

std::size_t run(std::string_view text, std::size_t pos, bool (*accept)(char)) {
  while (pos < text.size() && accept(text[pos])) ++pos;
  return pos;
}

// One or more runs of `accept` with a single "." between two of them; a "."
// not followed by a run is left unread. Gives the end and the run count.
std::pair<std::size_t, std::size_t> dotted(std::string_view text, std::size_t pos,
                                           bool (*accept)(char)) {
  std::size_t end = run(text, pos, accept);
  // The first run counts even when it is empty, so match_user checks with run() that there is one
  // before it calls this.
  std::size_t count = 1;
  while (end < text.size() && text[end] == '.') {
    std::size_t next = run(text, end + 1, accept);
    // "a..b" stops here with end 1 and count 1, leaving "..b" unread.
    if (next == end + 1) break;
    end = next;
    ++count;
  }
  return {end, count};
}

std::expected<UserShape, IdentityParseError> match_user(std::string_view text) {
  if (!text.starts_with(kUserPrefix)) return refuse(Kind::Literal, text, 0);
  std::size_t pos = kUserPrefix.size();
  if (pos >= text.size() || text[pos] != '|') return refuse(Kind::Char, text, pos);
  ++pos;
  if (run(text, pos, is_atom_char) == pos) return refuse(Kind::Run, text, pos);
  pos = dotted(text, pos, is_atom_char).first;
  if (pos >= text.size() || text[pos] != '@') return refuse(Kind::Char, text, pos);
  const std::size_t at = pos++;
  if (run(text, pos, is_label_char) == pos) return refuse(Kind::Run, text, pos);
  auto [end, labels] = dotted(text, pos, is_label_char);
  // The error points at the domain's start: "tessil|a@x" leaves "x". With enough labels, a
  // trailing dot fails the next check instead, as "x.io." leaves ".".
  if (labels < 2) return refuse(Kind::Count, text, pos);
  if (end != text.size()) return refuse(Kind::End, text, end);
  return UserShape{at, end};
}

bool is_bot(std::string_view text, json::Uuid& id) {
  constexpr std::size_t uuid_len = 36;
  if (!text.starts_with(kBotPrefix) || text.size() != kBotPrefix.size() + uuid_len) return false;
  std::string_view rest = text.substr(kBotPrefix.size());
  // Length and alphabet are settled before Uuid::parse sees the text, so no other spelling it
  // might take can make a bot.
  for (char c : rest)
    if (text::hex_value(c) < 0 && c != '-') return false;
  auto parsed = json::Uuid::parse(rest);
  if (!parsed) return false;
  id = *parsed;
  return true;
}

// Only the canonical lower-case hyphenated UUID makes a guest.
bool is_guest(std::string_view text) {
  if (!text.starts_with(kGuestPrefix)) return false;
  std::string_view rest = text.substr(kGuestPrefix.size());
  auto parsed = json::Uuid::parse(rest);
  // Writing the UUID back and comparing is what enforces the canonical spelling.
  return parsed && parsed->to_string() == rest;
}

}  // namespace

// Builds identities from texts the grammars accepted.
class IdentityBuilder {
 public:
  static PrincipalId user(std::string text, UserShape shape) {
    // Lowering ASCII letters moves no byte, so the offsets found in the text as read still hold.
    text = text::ascii_lowered(text);
    PrincipalId id(PrincipalId::Kind::User, std::make_shared<const std::string>(std::move(text)));
    id.at_ = static_cast<std::uint32_t>(shape.at);
    id.domain_end_ = static_cast<std::uint32_t>(shape.domain_end);
    return id;
  }
  static PrincipalId bot(std::string text, json::Uuid uuid) {
    PrincipalId id(PrincipalId::Kind::Bot, std::make_shared<const std::string>(std::move(text)));
    id.bot_ = uuid;
    return id;
  }
  static PrincipalId guest(std::string text) {
    return PrincipalId(PrincipalId::Kind::Guest,
                       std::make_shared<const std::string>(std::move(text)));
  }
};

std::string_view PrincipalId::email() const {
  // A default-made identity is a user without text; slicing it would make substr throw, so
  // domain_end_ of 0 gives empty here and in the next two methods.
  if (!is_user() || domain_end_ == 0) return {};
  return text().substr(kUserPrefix.size() + 1, domain_end_ - kUserPrefix.size() - 1);
}

std::string_view PrincipalId::local_part() const {
  if (!is_user() || domain_end_ == 0) return {};
  return text().substr(kUserPrefix.size() + 1, at_ - kUserPrefix.size() - 1);
}

std::string_view PrincipalId::domain() const {
  if (!is_user() || domain_end_ == 0) return {};
  return text().substr(at_ + 1, domain_end_ - at_ - 1);
}

std::string_view IdentityParseError::kind_name(Kind kind) {
  switch (kind) {
    case Kind::Literal:
      return "literal";
    case Kind::Char:
      return "char";
    case Kind::Run:
      return "run";
    case Kind::Count:
      return "count";
    case Kind::End:
      return "end of text";
  }
  return "unknown";
}

std::string IdentityParseError::what() const {
  return fmt::format("error {} at: {}", kind_name(kind_), rest_);
}

IdentityResult parse_user_identity(std::string text) {
  auto shape = match_user(text);
  if (!shape) return std::unexpected(std::move(shape.error()));
  return IdentityBuilder::user(std::move(text), *shape);
}

IdentityResult parse_user_identity_str(std::string_view text) {
  return parse_user_identity(std::string(text));
}

IdentityResult parse_principal_id_string(std::string text) {
  if (is_guest(text)) return IdentityBuilder::guest(std::move(text));
  json::Uuid uuid;
  if (is_bot(text, uuid)) return IdentityBuilder::bot(std::move(text), uuid);
  // Malformed guest and bot texts end here too and fail at the prefix: "bot|x" gives "error
  // literal at: bot|x".
  return parse_user_identity(std::move(text));
}

IdentityResult parse_principal_id(std::string_view text) {
  return parse_principal_id_string(std::string(text));
}

namespace {

// The parser is a template argument, so both codecs share this body. A refusal goes through the
// reader's own error().
template <IdentityResult (*Parse)(std::string)>
json::Read<PrincipalId> read_direct(json::Reader& r) {
  auto text = json::Codec<std::string>::read(r);
  if (!text) return json::failure(std::move(text.error()));
  auto id = Parse(std::move(*text));
  if (!id) return json::failure(r.error(id.error().what()));
  return std::move(*id);
}

// The same steps for a value already buffered; with no reader at hand, the error is made from the
// parser's message alone.
template <IdentityResult (*Parse)(std::string)>
json::Read<PrincipalId> read_buffered(json::Value&& v) {
  auto text = json::Codec<std::string>::read(std::move(v));
  if (!text) return json::failure(std::move(text.error()));
  auto id = Parse(std::move(*text));
  if (!id) return json::failure(id.error().to_json_error());
  return std::move(*id);
}

}  // namespace

json::Read<PrincipalId> UserIdentityCodec::read(json::Reader& r) {
  return read_direct<parse_user_identity>(r);
}
json::Read<PrincipalId> UserIdentityCodec::read(json::Value&& v) {
  return read_buffered<parse_user_identity>(std::move(v));
}
json::Read<PrincipalId> AnyIdentityCodec::read(json::Reader& r) {
  return read_direct<parse_principal_id_string>(r);
}
json::Read<PrincipalId> AnyIdentityCodec::read(json::Value&& v) {
  return read_buffered<parse_principal_id_string>(std::move(v));
}

}  // namespace tessild::records
