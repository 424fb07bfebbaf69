// The layout of a TOML document: its lines, each cut into the pieces an
// edit may replace (indent, key, equals sign, value, trail, line end) and
// nothing interpreted beyond its extent, so that joining the pieces gives
// the text back byte for byte.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/toml_error.hpp"

namespace tessild::config {

struct TomlLayout {
  struct Key {
    std::string raw;
    std::vector<std::string> parts;
  };
  struct InlineEntry;
  struct Value {
    enum class Kind { Scalar, Array, InlineTable };
    Kind kind = Kind::Scalar;
    std::string raw;                   // Scalar and Array: the exact text
    std::vector<InlineEntry> entries;  // InlineTable
    std::string tail;                  // InlineTable without entries: blanks inside
    std::string render() const;
  };
  struct InlineEntry {
    std::string before;
    Key key;
    std::string equals;  // the equals sign with its blanks
    Value value;
    std::string after;
  };
  struct Item {
    enum class Kind { Trivia, Header, ArrayHeader, Entry };
    Kind kind = Kind::Trivia;
    std::string text;                 // Trivia and headers: the line without its end
    std::vector<std::string> header;  // headers: the key parts
    std::string indent;               // Entry
    Key key;
    std::string equals;
    Value value;
    std::string trail;    // blanks and comment after the value
    std::string newline;  // "\n", "\r\n", or "" at the end of the text
    // Appends the item's text.
    void render(std::string& out) const;
  };

  std::vector<Item> items;
  // The file's byte-order mark (as some Windows editors write) belongs to
  // the file, not to its first line: it stays first whatever an edit does.
  bool byte_order_mark = false;
  // The text's first line end, for the lines an edit adds.
  std::string newline = "\n";

  // The text back, byte for byte.
  std::string render() const;
};

// The layout of text that toml++ has read. Fails on a layout this reader
// does not know, at the place where it stopped.
std::expected<TomlLayout, TomlReadError> read_toml_layout(std::string_view text);

}  // namespace tessild::config
