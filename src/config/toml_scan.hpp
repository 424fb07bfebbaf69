// A walk over TOML text of our own, token by token with toml_lexer.hpp, for
// what must be known before or beside toml++: how deep the text nests
// (toml++ recurses once per level and would overflow the stack on a key of
// thousands of parts), and which stretches of a line hold secrets that an
// error excerpt must not show.
//
// The walk follows the TOML grammar closely enough to be exact on valid
// text; on invalid text it goes on from the next place a key could start,
// so it never stops counting early.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tessild::config {

// How deeply keys, tables, arrays and inline tables may nest, counting every
// part of a dotted key and every part of a table header twice (a part may be
// an array of tables). A real configuration nests three levels.
inline constexpr std::size_t kMaxTomlDepth = 32;

// The byte offset of the first key part or value that sits deeper than
// kMaxTomlDepth; nothing when none does.
std::optional<std::size_t> find_excess_nesting(std::string_view text);

// Whether a key names a secret: "token" or "credentials", read without
// regard to case and to anything but ASCII letters and digits (so quoted,
// escaped, spaced and underscored spellings count).
bool is_secret_key(std::string_view decoded_key);

struct TomlSpan {
  enum class Kind { Key, String, Bare, Comment };
  Kind kind;
  std::size_t begin;  // byte offsets; a string's quotes are outside
  std::size_t end;
  // Part of a value or key under credentials or a token key.
  bool secret = false;
  // Begins with the service's token prefix.
  bool token_like = false;
};

// What an excerpt of the line [line_begin, line_end) needs to know: whether
// anything on the line is secret, and the spans that touch the window
// [window_begin, window_end) inside it.
struct LineSpans {
  bool secret = false;
  std::vector<TomlSpan> in_window;
};
LineSpans scan_line(std::string_view text, std::size_t line_begin, std::size_t line_end,
                    std::size_t window_begin, std::size_t window_end);

}  // namespace tessild::config
