// The tokens of TOML text, read from a cursor: blanks, line ends, comments,
// key parts, the four kinds of string and bare values. Both readers of TOML
// of our own walk with it: the scan (toml_scan.hpp), which must go on over
// any text, and the layout reader (toml_layout.hpp), which takes text that
// toml++ has read. So a token is read as far as it extends, whatever it
// holds, and tells whether it was well-formed; the layout reader refuses a
// key part that was not and a string that does not close, the scan goes on
// after either.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/text.hpp"

namespace tessild::config {

// What some Windows editors write before the first line; it is no content.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether TOML lets the byte stand in a bare key: ASCII letters and digits,
// '_' and '-'.
constexpr bool is_bare_key_char(char c) {
  return text::is_ascii_alphanumeric(c) || c == '_' || c == '-';
}

// What a simple escape stands for, by the letter after its backslash;
// nothing for a letter TOML has no escape for (\u and \U take digits).
constexpr std::optional<char> escaped_char(char letter) {
  switch (letter) {
    case 'b':
      return '\b';
    case 't':
      return '\t';
    case 'n':
      return '\n';
    case 'f':
      return '\f';
    case 'r':
      return '\r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return std::nullopt;
  }
}

// A token's bytes [begin, end); a string's quotes are outside.
struct TomlToken {
  std::size_t begin = 0;
  std::size_t end = 0;
  // A string reached its closing quotes.
  bool closed = true;
  // Every escape in it is one TOML has, with all its digits.
  bool valid_escapes = true;

  bool well_formed() const { return closed && valid_escapes; }
};

// A key part's or a string's text, as the lexer tells it to a reader:
//   add_byte(c)         a byte as written
//   add_escape(letter)  a simple escape, by its letter, valid or not
//   add_code_point(cp)  a \u or \U escape, of the digits there are
//   settled()           nothing more can change what the reader makes of
//                       the text, so the lexer may move over plain bytes
//                       without telling them
// NoText is the reader of a walk that wants the extent alone.
struct NoText {
  void add_byte(char) {}
  void add_escape(char) {}
  void add_code_point(std::uint32_t) {}
  bool settled() const { return true; }
};

namespace detail {

// A bare key as read takes the bytes of non-ASCII characters too, which no
// valid key holds bare: a walk over invalid text must not lose a key that
// some reader would take, such as one behind a stray byte-order mark.
inline constexpr std::array<bool, 256> kKeyBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = is_bare_key_char(static_cast<char>(c)) || c >= 0x80;
  return table;
}();

// The bytes where a string's walk must look closer.
constexpr std::array<bool, 256> stops_of(std::string_view bytes) {
  std::array<bool, 256> table{};
  for (char c : bytes) table[static_cast<unsigned char>(c)] = true;
  return table;
}
inline constexpr auto kBasicStringStops = stops_of("\"\\\r\n");
inline constexpr auto kLiteralStringStops = stops_of("'\r\n");

}  // namespace detail

class TomlLexer {
 public:
  explicit TomlLexer(std::string_view text) : s_(text) {}

  std::string_view text() const { return s_; }
  std::size_t pos() const { return i_; }
  void advance(std::size_t n = 1) { i_ += n; }
  void seek(std::size_t at) { i_ = at; }

  bool at_end() const { return i_ >= s_.size(); }
  // The byte at the cursor, which is not at the end.
  char peek() const { return s_[i_]; }
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool at(std::string_view t) const { return i_ <= s_.size() && s_.substr(i_).starts_with(t); }
  // The bytes of the line end at the cursor: "\n" or "\r\n"; none for
  // anything else, a lone "\r" included.
  std::size_t line_end_size() const { return at('\n') ? 1 : at("\r\n") ? 2 : 0; }
  bool at_line_end() const { return line_end_size() > 0; }

  // Only the text's start may hold one.
  void skip_byte_order_mark() {
    if (i_ == 0 && at(kByteOrderMark)) i_ = kByteOrderMark.size();
  }
  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }

  // At '#': the comment's text after it, to the line end, which stays.
  TomlToken comment();

  // Moves over blanks, a dot and blanks when a dot follows; else stays.
  bool dot();
  // Moves over blanks, an equals sign and blanks when an equals sign
  // follows; else over the blanks alone.
  bool equals();
  // At '[': moves over "[[" or "[", and tells whether it was an array of
  // tables' header.
  bool open_header();
  // Moves over the header's closing brackets when they are here.
  bool close_header(bool array);

  static bool starts_key(char c) { return is_key_byte(c) || c == '"' || c == '\''; }
  // One key part, bare or quoted (a quoted part is a one-line string);
  // nothing when no key starts here.
  template <class Text>
  std::optional<TomlToken> key_part(Text& text);
  // At an opening quote: a string of any of the four kinds, up to and past
  // its closing quotes when it has them. An unclosed one-line string ends
  // at its line's end.
  template <class Text>
  TomlToken string(Text& text);
  // A bare value (a number, a boolean, a date-time, or whatever stands
  // where a value should): up to the next byte that ends one; empty when
  // such a byte is here.
  TomlToken bare_value();

 private:
  static bool is_key_byte(char c) { return detail::kKeyBytes[static_cast<unsigned char>(c)]; }

  // Moves over bytes that are none of `stops` once the reader is settled,
  // which is where most of a long string's bytes go.
  template <class Text>
  void skip_settled(const Text& text, const std::array<bool, 256>& stops) {
    if (!text.settled()) return;
    while (i_ < s_.size() && !stops[static_cast<unsigned char>(s_[i_])]) ++i_;
  }

  static std::string_view triple(char quote) { return quote == '"' ? "\"\"\"" : "'''"; }
  // Walks a string's content to its closing quote (not past it), or to the
  // line's end for a one-line string that does not close.
  template <class Text>
  void quoted_text(Text& text, char quote, bool multi, TomlToken& token);
  // After a basic string's backslash.
  template <class Text>
  void escape(Text& text, bool multi, TomlToken& token);

  std::string_view s_;
  std::size_t i_ = 0;
};

template <class Text>
std::optional<TomlToken> TomlLexer::key_part(Text& text) {
  TomlToken token;
  if (at('"') || at('\'')) {
    const char quote = s_[i_++];
    token.begin = i_;
    quoted_text(text, quote, false, token);
    token.end = i_;
    token.closed = at(quote);
    if (token.closed) ++i_;
    return token;
  }
  token.begin = i_;
  while (!at_end() && is_key_byte(s_[i_])) text.add_byte(s_[i_++]);
  token.end = i_;
  if (token.end == token.begin) return std::nullopt;
  return token;
}

template <class Text>
TomlToken TomlLexer::string(Text& text) {
  const char quote = s_[i_];
  const bool multi = at(triple(quote));
  i_ += multi ? 3 : 1;
  TomlToken token;
  token.begin = i_;
  quoted_text(text, quote, multi, token);
  token.end = i_;
  token.closed = multi ? at(triple(quote)) : at(quote);
  if (token.closed && multi) {
    i_ += 3;
    // Up to two more quotes belong to the content.
    for (int extra = 0; extra < 2 && at(quote); ++extra) ++i_, ++token.end;
  } else if (token.closed) {
    ++i_;
  }
  return token;
}

template <class Text>
void TomlLexer::quoted_text(Text& text, char quote, bool multi, TomlToken& token) {
  const bool basic = quote == '"';
  const auto& stops = basic ? detail::kBasicStringStops : detail::kLiteralStringStops;
  bool first = true;
  while (!at_end()) {
    skip_settled(text, stops);
    if (at_end()) return;
    if (multi ? at(triple(quote)) : (at(quote) || at_line_end())) return;
    if (multi && first && at_line_end()) {
      i_ += line_end_size();  // a newline right after the quotes is no content
      first = false;
      continue;
    }
    first = false;
    if (basic && at('\\'))
      escape(text, multi, token);
    else
      text.add_byte(s_[i_++]);
  }
}

template <class Text>
void TomlLexer::escape(Text& text, bool multi, TomlToken& token) {
  ++i_;
  if (at_end()) return;
  const char e = s_[i_];
  if (e == 'u' || e == 'U') {
    const std::size_t digits = e == 'u' ? 4 : 8;
    std::uint32_t cp = 0;
    std::size_t k = 1;
    for (; k <= digits && i_ + k < s_.size() && text::hex_value(s_[i_ + k]) >= 0; ++k)
      cp = cp << 4 | static_cast<std::uint32_t>(text::hex_value(s_[i_ + k]));
    if (k <= digits) token.valid_escapes = false;
    text.add_code_point(cp);
    i_ += k;
  } else if (multi && (e == ' ' || e == '\t' || e == '\n' || e == '\r')) {
    // A line-ending backslash swallows the white space that follows.
    while (at(' ') || at('\t') || at('\n') || at('\r')) ++i_;
  } else {
    if (!escaped_char(e)) token.valid_escapes = false;
    text.add_escape(e);
    ++i_;
  }
}

}  // namespace tessild::config
