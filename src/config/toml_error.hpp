// Reading TOML text with toml++, and the errors of reading it as they are
// shown: with a position and an excerpt of the faulty line, or without.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace tessild::config {

// One refusal: a message such as "missing field `path`", the keys leading
// to the faulty value, and where in the text the fault lies.
struct TomlReadError {
  std::string message;
  std::vector<std::string> keys;
  std::size_t line = 1;    // 1-based
  std::size_t column = 1;  // in characters, a byte-order mark not counted
  std::size_t length = 1;  // of the marked span on its line, in characters
  // A refusal of text that parsed, so that all it holds is what it seems;
  // after a syntax fault, what follows on the line may be anything.
  bool parsed = false;

  // The unpositioned form: the message and a line break, then, below the
  // top level, "in `a.b`" and a line break.
  std::string what() const;
  // The positioned form over the document text: "TOML parse error at line
  // L, column C", an excerpt with a marker, then the message.
  //
  // The excerpt is the faulty line cut to a bounded width around the column
  // and shows no secret: on a line that holds anything of [credentials] or
  // of a token key, no string or value text at all, nor (unless parsed)
  // key text from the fault on; anywhere, no text that starts like a token
  // and no comment text. Control characters are shown
  // escaped, here and in the message. The marker stays under the fault.
  std::string positioned(std::string_view document) const;
};

// A toml++ syntax error in the same shapes.
TomlReadError from_parse_error(const toml::parse_error& error);

// Parses with toml++, having refused first, with a positioned error, text
// that nests deeper than toml++ can take without running out of stack.
std::expected<toml::table, TomlReadError> parse_toml(std::string_view text);

}  // namespace tessild::config
