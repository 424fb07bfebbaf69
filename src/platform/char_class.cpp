#include "platform/char_class.hpp"

#include <clocale>
#include <cwchar>
#include <cwctype>

#include "platform/utf8.hpp"

namespace tessild::platform {
namespace {

void ensure_utf8_ctype() {
  static const bool done = [] {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    return true;
  }();
  (void)done;
}

}  // namespace

int char_columns(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return 1;
  ensure_utf8_ctype();
  return ::wcwidth(static_cast<wchar_t>(c));
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  ensure_utf8_ctype();
  return std::iswalnum(static_cast<wint_t>(c)) != 0;
}

bool is_upper_case(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  ensure_utf8_ctype();
  return std::iswupper(static_cast<wint_t>(c)) != 0;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = text.size(), end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    if (is_white_space(next_char_lossy(text, pos))) continue;
    if (start == text.size()) start = at;
    end = pos;
  }
  if (start == text.size()) return text.substr(text.size());
  return text.substr(start, end - start);
}

}  // namespace tessild::platform
