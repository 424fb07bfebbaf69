/*
 * Moves the cursor i_ over the parts of TOML that need no decoding: comments, dots, equals signs,
 * header brackets and bare values. Tokens come back as byte offsets into s_.
 */
#include "config/toml_lexer.hpp"

#include <algorithm>

namespace tessild::config {

TomlToken TomlLexer::comment() {
  const std::size_t begin = ++i_;
  i_ = std::min(s_.find('\n', i_), s_.size());
  // For "#a\r\n" the token is "a" and the cursor stops on the '\r', so line_end_size() still sees
  // both bytes. A '\r' that ends the text has no newline after it and stays in the comment.
  if (i_ > begin && s_[i_ - 1] == '\r' && i_ < s_.size()) --i_;
  return TomlToken{begin, i_};
}

bool TomlLexer::dot() {
  const std::size_t before_dot = i_;
  skip_blanks();
  if (!at('.')) {
    i_ = before_dot;
    return false;
  }
  ++i_;
  skip_blanks();
  return true;
}

bool TomlLexer::equals() {
  skip_blanks();
  if (!at('=')) return false;
  ++i_;
  skip_blanks();
  return true;
}

bool TomlLexer::open_header() {
  const bool array = at("[[");
  i_ += array ? 2 : 1;
  return array;
}

bool TomlLexer::close_header(bool array) {
  if (!at(array ? "]]" : "]")) return false;
  i_ += array ? 2 : 1;
  return true;
}

TomlToken TomlLexer::bare_value() {
  auto delimiter = [](char c) {
    return c == ' ' || c == '\t' || c == ',' || c == ']' || c == '}' || c == '[' || c == '{' ||
           c == '#' || c == '\n' || c == '\r' || c == '=' || c == '"' || c == '\'';
  };
  const std::size_t begin = i_;
  while (!at_end() && !delimiter(s_[i_])) ++i_;
  // A local date, a blank and a time make one date-time.
  const std::string_view word = s_.substr(begin, i_ - begin);
  // "2024-05-01 07:30" is one token, as two digits follow the blank; "2024-05-01 # x" ends at the
  // blank.
  if (word.size() == 10 && word[4] == '-' && word[7] == '-' && at(' ') && i_ + 2 < s_.size() &&
      text::is_ascii_digit(s_[i_ + 1]) && text::is_ascii_digit(s_[i_ + 2])) {
    ++i_;
    while (!at_end() && !delimiter(s_[i_])) ++i_;
  }
  return TomlToken{begin, i_};
}

}  // namespace tessild::config
