// Text as the program handles it, for every library: UTF-8 decoding (strict
// and lossy), character boundaries and counts, terminal columns, Unicode
// white space, ASCII classes, case and trimming, hex digits and quoting a
// text for a log line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessild::text {

// --- UTF-8 ---------------------------------------------------------------

// The length of the valid sequence starting at `pos` (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when none starts there. `pos`
// must be below s.size(). The rules are the Unicode standard's table of
// well-formed byte sequences, so a decoder that replaces invalid input
// advances as other decoders do. Inline, as the JSON reader asks it of
// every non-ASCII character.
inline std::size_t sequence_length(std::string_view s, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - pos < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

// The character starting at `pos`, advancing `pos` past it; nothing, with
// `pos` left where it was, when the bytes there start no valid sequence.
// `pos` must be below s.size().
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos);

// The character starting at `pos`, advancing `pos` past it; an invalid
// sequence gives U+FFFD and is stepped over as utf8_lossy does. `pos` must be
// below bytes.size().
char32_t next_char_lossy(std::string_view bytes, std::size_t& pos);

// The offset of the first byte that does not start a valid sequence; nothing
// when all of it is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) {
  return !first_invalid_utf8(bytes);
}

// The bytes as text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Writes the UTF-8 form of a character (which must not be a surrogate) at
// `out`, which has room for four bytes, and gives the end of it.
inline char* put_utf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The UTF-8 form of a character (which must not be a surrogate).
void append_utf8(std::string& out, char32_t c);

// The last character boundary at or before `offset` (at most s.size()):
// `offset` backed up over continuation bytes, so that a cut there keeps the
// last character whole.
std::size_t boundary_before(std::string_view s, std::size_t offset);

// The characters in the text, counted by the bytes that are no
// continuation bytes.
std::size_t code_point_count(std::string_view s);

// --- Character classes -----------------------------------------------------

// Columns the character takes on a terminal: 0 (combining and other
// zero-width marks), 1 or 2; -1 for one that is not printable. From the C
// library's tables (LC_CTYPE is set to "C.UTF-8" once, at first use).
int char_columns(char32_t c);

// A character that makes terminals disagree on the width of what it joins:
// the zero-width joiner (one terminal draws a joined emoji sequence in two
// columns, the next in two per emoji), the text and emoji presentation
// selectors VS15 and VS16 (some widen a narrow character to two columns),
// and the emoji skin-tone modifiers (drawn as a two-column swatch, or
// merged into the emoji before them). Everything else keeps the width
// char_columns gives it, one code point at a time, as common terminals
// measure.
constexpr bool is_width_ambiguous(char32_t c) {
  return c == 0x200D || c == 0xFE0E || c == 0xFE0F || (c >= 0x1F3FB && c <= 0x1F3FF);
}

// A bidirectional formatting character (the Arabic letter mark, the
// left-to-right and right-to-left marks, the embeddings, overrides and
// isolates): a terminal that reorders by them lets text from outside
// read as something else and move what follows it on the row.
constexpr bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// A control character: C0, DEL or C1 (U+0080 to U+009F).
constexpr bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Alphabetic or numeric in the Unicode sense.
bool is_alphanumeric(char32_t c);
// An upper-case letter in the Unicode sense.
bool is_upper_case(char32_t c);

// The characters with Unicode's White_Space property.
bool is_white_space(char32_t c);

// The text without White_Space characters at either end. An invalid
// sequence is no white space: trimming stops at it.
std::string_view trim(std::string_view s);

// --- ASCII -------------------------------------------------------------------

// The ASCII classes that protocols and formats name; no byte at or above
// 0x80 belongs to any of them.
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_lower(char c) {
  return c >= 'a' && c <= 'z';
}
constexpr bool is_ascii_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
constexpr bool is_ascii_alphanumeric(char c) {
  return is_ascii_lower(c) || is_ascii_upper(c) || is_ascii_digit(c);
}
// C's white space: SP, HT, LF, VT, FF and CR.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The text without the bytes of `front` at its start and those of `back` at
// its end; by default without HTTP's optional white space (SP and HT).
constexpr std::string_view trim_ascii(std::string_view s, std::string_view front = " \t",
                                      std::string_view back = " \t") {
  while (!s.empty() && front.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && back.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

constexpr char ascii_lower(char c) {
  return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with A-Z lowered; every other byte as it is.
std::string ascii_lowered(std::string_view s);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view s, std::string_view prefix);

// 0 to 15 for a hex digit of either case; -1 for any other byte.
constexpr int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class HexCase { Lower, Upper };

// Writes a byte as two hex digits, the high one first, at `out` and gives
// the end of them.
constexpr char* put_hex_byte(char* out, unsigned char b, HexCase letters = HexCase::Lower) {
  const char* digits = letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  out[0] = digits[b >> 4];
  out[1] = digits[b & 15];
  return out + 2;
}

inline void append_hex_byte(std::string& out, unsigned char b, HexCase letters = HexCase::Lower) {
  char digits[2];
  out.append(digits, put_hex_byte(digits, b, letters));
}

// --- Quoting for a log line --------------------------------------------------

// How quoted() writes a text so that it stays on one line and sends no
// terminal sequence. Control characters (C0, DEL and, unless `c1` is off,
// C1) are always escaped; the options are the forms in which the program's
// log fields and messages already show them.
struct Quoting {
  // Inside double quotes, with `"` and `\` escaped; or bare.
  bool marks = true;
  // Escapes as JSON writes them (`\u001b`, `\b`, `\f`) rather than `\u{1b}`.
  bool json_escapes = false;
  // NUL as `\0` rather than `\u{0}` (braced escapes only).
  bool nul_as_zero = false;
  // C1 controls (U+0080 to U+009F) escaped; when off they pass as they are.
  bool c1 = true;
  // What a byte that starts no valid sequence becomes: kept as it is,
  // replaced by U+FFFD as utf8_lossy does, or written `\x{hh}`.
  enum class Invalid { Kept, Replaced, Hex };
  Invalid invalid = Invalid::Kept;
};

std::string quoted(std::string_view text, const Quoting& how = {});

// Appends the character at `pos` as quoted() writes it and gives the bytes
// of the text it stood for.
std::size_t append_quoted_char(std::string& out, std::string_view text, std::size_t pos,
                               const Quoting& how = {});

}  // namespace tessild::text
