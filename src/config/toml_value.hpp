// TOML as this program writes it into a document: values and keys spelled
// so that no text given to them can add a key or a table.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessild::config {

// A value an edit writes, always spelled by this program: strings are fully
// escaped basic strings, so no typed value can add a key or a table.
class TomlValue {
 public:
  static TomlValue string(std::string_view text);
  static TomlValue boolean(bool value);
  // On one line: ["a", "b"].
  static TomlValue string_array(const std::vector<std::string>& items);
  // An inline table of strings in ascending order of the names.
  static TomlValue string_table(const std::map<std::string, std::string>& entries);

  const std::string& text() const { return text_; }

 private:
  explicit TomlValue(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A TOML basic string holding the text; bytes that are not valid UTF-8
// become U+FFFD.
std::string toml_basic_string(std::string_view text);
// A key: bare when it may be, else a basic string.
std::string toml_key(std::string_view key);

}  // namespace tessild::config
