/*
 * Decodes UTF-8 strictly, one sequence at a time, and trims white space from both ends with that
 * decoder. The bits are gathered first and the finished value is judged afterwards; the position
 * moves only on success, which is how trim learns the length of each character it removes.
 */
#include "base/unicode.hpp"

namespace tessild::unicode {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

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
  // min is the smallest value that needs this length: C0 AF gathers to 0x2F, below 0x80, and is
  // refused as overlong.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  pos += len;
  return c;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    std::size_t pos = 0;
    auto c = next_code_point(s, pos);
    if (!c || !is_white_space(*c)) break;
    s.remove_prefix(pos);
  }
  while (!s.empty()) {
    // Step back to the start of the last sequence (at most four bytes).
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    std::size_t pos = start;
    auto c = next_code_point(s, pos);
    // If the decoded character stops short of the end, stray bytes follow it, and trimming must
    // not remove them.
    if (!c || pos != s.size() || !is_white_space(*c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace tessild::unicode
