/*
 * Everything that decodes here first asks sequence_length, where 0 means that no valid character
 * starts at that byte. Valid sequences go on to decode, which trusts that length and checks
 * nothing itself; the lossy paths step over bad bytes by invalid_span, so they agree on how many
 * replacement characters a broken run gives. Widths and the non-ASCII letter classes come from the
 * C library, once its character locale has been set. Quoting builds on the same steps, one
 * character at a time.
 */
#include "base/text.hpp"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessild::text {
namespace {

// How many bytes an invalid sequence at `i` spans: the lead byte and the
// continuation bytes that could still have belonged to it.
std::size_t invalid_span(std::string_view s, std::size_t i) {
  auto b0 = static_cast<std::uint8_t>(s[i]);
  // The lead byte alone sets how long the sequence could have been. For E2 82 41, want is 3: E2 82
  // padded with 80 is valid, so n becomes 2, and adding 41 fails, which gives a span of 2. For E0
  // 80 the first test already fails, so the span is 1.
  std::size_t want = b0 >= 0xF0 && b0 <= 0xF4   ? 4
                     : b0 >= 0xE0 && b0 <= 0xEF ? 3
                     : b0 >= 0xC2 && b0 <= 0xDF ? 2
                                                : 1;
  std::size_t n = 1;
  while (n < want && i + n < s.size()) {
    std::string_view prefix = s.substr(i, n + 1);
    // Extend while the prefix could still be valid with more bytes.
    std::string padded(prefix);
    // The prefix holds at least two bytes, so the padding fills only the third and fourth places,
    // where 0x80 is allowed after any lead.
    padded.append(want - n - 1, '\x80');
    if (sequence_length(padded, 0) != want) break;
    ++n;
  }
  return n;
}

// The character of the valid sequence of `n` bytes at `pos`.
char32_t decode(std::string_view bytes, std::size_t pos, std::size_t n) {
  // Going through an unsigned byte keeps a signed char from spreading its sign into the high bits
  // of the result.
  auto b = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<std::uint8_t>(bytes[pos + k]));
  };
  switch (n) {
    case 1:
      return b(0);
    case 2:
      // C3 A9 gives 3 << 6 | 0x29, which is 0xE9.
      return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
      return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default:
      return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

void ensure_utf8_ctype() {
  // A function-local static is initialised once, even when several threads arrive together, so the
  // process-wide locale is not set again on later calls.
  static const bool done = [] {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    return true;
  }();
  (void)done;
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) {
  const std::size_t n = sequence_length(s, pos);
  if (n == 0) return std::nullopt;
  const char32_t c = decode(s, pos, n);
  pos += n;
  return c;
}

char32_t next_char_lossy(std::string_view bytes, std::size_t& pos) {
  const std::size_t n = sequence_length(bytes, pos);
  if (n == 0) {
    // The span is at least one byte, so a caller looping on pos gets past bad input.
    pos += invalid_span(bytes, pos);
    return U'\uFFFD';
  }
  const char32_t c = decode(bytes, pos, n);
  pos += n;
  return c;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  auto word = [&](std::size_t at) {
    std::uint64_t w;
    // Copying the bytes out avoids any demand on alignment, as the text may start at any address.
    std::memcpy(&w, bytes.data() + at, 8);
    return w;
  };
  // The top bit of each of eight bytes. ASCII leaves it clear, so the test does not depend on byte
  // order.
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  while (i < bytes.size()) {
    // Fast path over ASCII, sixty-four bytes at a time where the vector unit
    // takes them, else thirty-two, then eight: a long text is mostly ASCII,
    // and one test of four blocks costs little more than one of a block.
#if defined(__SSE2__)
    auto ascii_block = [&](std::size_t at) {
      const auto* p = reinterpret_cast<const __m128i*>(bytes.data() + at);
      const __m128i any =
          _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                       _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
      // The mask collects the top bit of each byte; after the ORs, a set bit means that at least
      // one of the four blocks holds a non-ASCII byte.
      return _mm_movemask_epi8(any) == 0;
    };
    while (i + 64 <= bytes.size() && ascii_block(i)) i += 64;
    // The last block, reaching back over bytes already passed: when it is
    // ASCII, so is all that is left.
    if (i + 64 > bytes.size() && bytes.size() >= 64 && ascii_block(bytes.size() - 64))
      return std::nullopt;
#endif
    while (i + 32 <= bytes.size() &&
           ((word(i) | word(i + 8) | word(i + 16) | word(i + 24)) & highs) == 0)
      i += 32;
    if (i == bytes.size()) break;  // the blocks can end exactly at the end
    if (i + 8 <= bytes.size() && (word(i) & highs) == 0) {
      i += 8;
      continue;
    }
    // Reached when fewer than eight bytes are left or the next eight hold a non-ASCII byte, so
    // this walks up to that byte one step at a time.
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = sequence_length(bytes, i);
    if (n == 0) return i;
    i += n;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Enough for valid input. A replacement takes three bytes and may stand for a single one, so
  // broken input can still make the string grow.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t n = sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalid_span(bytes, i);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, put_utf8(bytes, c));
}

std::size_t boundary_before(std::string_view s, std::size_t offset) {
  // An offset equal to the size is already a boundary and must not be used as an index. In a text
  // holding only C3 A9, offset 1 backs up to 0 and offset 2 stays.
  offset = std::min(offset, s.size());
  while (offset > 0 && offset < s.size() && is_continuation(s[offset])) --offset;
  return offset;
}

std::size_t code_point_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return !is_continuation(c); }));
}

int char_columns(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return 1;
  ensure_utf8_ctype();
  return ::wcwidth(static_cast<wchar_t>(c));
}

bool is_alphanumeric(char32_t c) {
  // Below 0x80 the cast to char loses nothing, and no locale is needed.
  if (c < 0x80) return is_ascii_alphanumeric(static_cast<char>(c));
  ensure_utf8_ctype();
  return std::iswalnum(static_cast<wint_t>(c)) != 0;
}

bool is_upper_case(char32_t c) {
  if (c < 0x80) return is_ascii_upper(static_cast<char>(c));
  ensure_utf8_ctype();
  return std::iswupper(static_cast<wint_t>(c)) != 0;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    std::size_t pos = 0;
    auto c = next_code_point(s, pos);
    if (!c || !is_white_space(*c)) break;
    s.remove_prefix(pos);
  }
  while (!s.empty()) {
    const std::size_t start = boundary_before(s, s.size() - 1);
    std::size_t pos = start;
    auto c = next_code_point(s, pos);
    // The decoded character must reach the very end. For a space followed by a stray 80, start is
    // 0 but pos stops at 1 of 2, so trimming ends there instead of dropping the stray byte with
    // the space.
    if (!c || pos != s.size() || !is_white_space(*c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal is given no end for b and would read past a
  // shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool starts_with_ignoring_ascii_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         equals_ignoring_ascii_case(s.substr(0, prefix.size()), prefix);
}

std::size_t append_quoted_char(std::string& out, std::string_view text, std::size_t pos,
                               const Quoting& how) {
  const std::size_t n = sequence_length(text, pos);
  if (n == 0) {
    // Kept and Hex consume one byte and let the next be judged anew, while Replaced consumes the
    // whole span: a cut-off E2 82 becomes \x{e2}\x{82} in one form and a single U+FFFD in the
    // other.
    switch (how.invalid) {
      case Quoting::Invalid::Kept:
        out += text[pos];
        return 1;
      case Quoting::Invalid::Replaced:
        out += "\xEF\xBF\xBD";
        return invalid_span(text, pos);
      case Quoting::Invalid::Hex:
        fmt::format_to(std::back_inserter(out), "\\x{{{:02x}}}",
                       static_cast<unsigned char>(text[pos]));
        return 1;
    }
  }
  const char32_t c = decode(text, pos, n);
  if (how.marks && (c == U'"' || c == U'\\')) {
    out += '\\';
    out += static_cast<char>(c);
    return n;
  }
  switch (c) {
    case U'\n':
      out += "\\n";
      return n;
    case U'\r':
      out += "\\r";
      return n;
    case U'\t':
      out += "\\t";
      return n;
    case U'\b':
    case U'\f':
      if (how.json_escapes) {
        out += c == U'\b' ? "\\b" : "\\f";
        return n;
      }
      break;
    default:
      break;
  }
  const bool control = is_control(c) && (how.c1 || c < 0x80);
  if (!control) {
    out += text.substr(pos, n);
  } else if (how.json_escapes) {
    fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
  } else if (c == 0 && how.nul_as_zero) {
    out += "\\0";
  } else {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(c));
  }
  return n;
}

std::string quoted(std::string_view text, const Quoting& how) {
  std::string out;
  out.reserve(text.size() + 2);
  if (how.marks) out += '"';
  // Each call consumes at least one byte, so the loop ends on broken input too.
  for (std::size_t pos = 0; pos < text.size();) pos += append_quoted_char(out, text, pos, how);
  if (how.marks) out += '"';
  return out;
}

}  // namespace tessild::text
