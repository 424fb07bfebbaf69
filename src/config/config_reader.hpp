// Reads a parsed TOML table as a Config, or refuses it with the reader's
// error. Kept apart from config.hpp so that toml++ stays out of most code.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "config/config.hpp"

namespace tessild::config {

// One refusal: a message such as "missing field `path`", the keys leading
// to the faulty value, and where in the text the fault lies.
struct TomlReadError {
  std::string message;
  std::vector<std::string> keys;
  std::size_t line = 1;  // 1-based
  std::size_t column = 1;
  std::size_t length = 1;  // of the marked span on its line

  // The unpositioned form: the message and a line break, then, below the
  // top level, "in `a.b`" and a line break.
  std::string text() const;
  // The positioned form over the document text: "TOML parse error at line
  // L, column C", an excerpt with a marker, then the message.
  std::string positioned(std::string_view document) const;
};

// Visits keys in ascending byte order, as the parsed table holds them.
std::expected<Config, TomlReadError> deserialize_config_from_value(const toml::table& table);

// Visits keys in the order in which the document text holds them; for the
// check of a rendered document before it is saved.
std::expected<Config, TomlReadError> deserialize_config_in_document_order(const toml::table& table);

// A toml++ syntax error in the same shapes.
TomlReadError from_parse_error(const toml::parse_error& error);

}  // namespace tessild::config
