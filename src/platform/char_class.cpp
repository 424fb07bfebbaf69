/*
 * Settles ASCII letters, digits and printable characters by comparison and asks the C library
 * about the rest, once ensure_utf8_ctype() has set the process-wide LC_CTYPE; white space needs no
 * locale.
 */
#include "platform/char_class.hpp"

#include <clocale>
#include <cwchar>
#include <cwctype>

#include "base/unicode.hpp"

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
  // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61).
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
  return unicode::is_white_space(c);
}

}  // namespace tessild::platform
