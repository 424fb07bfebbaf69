// A lossless TOML document: every comment, blank line, line end and value
// spelling is kept, so rendering an unedited document gives its text back
// byte for byte. Edits rewrite only what they touch. toml++ remains the
// validating reader; this keeps the layout.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.hpp"
#include "config/toml_error.hpp"
#include "config/toml_layout.hpp"
#include "config/toml_value.hpp"

namespace tessild::config {

class TomlDocument {
 public:
  // Fails on text that is not valid TOML, with toml++'s positioned error.
  static std::expected<TomlDocument, TomlReadError> parse(std::string_view text);

  std::string render() const;

  // Edits of a top-level table, which may be a standard table, an inline
  // table or a table of dotted keys. A missing table is added with its own
  // header after the last table of the document. A top-level entry that is
  // no table (a plain value, an array of tables) has nowhere to take a key
  // and is left as it is. A table or key name that is not valid UTF-8 is
  // refused and nothing changes: TOML could not spell it, and two such
  // names would come out as one.
  //
  // Sets the key: an existing value is replaced where it stands, keeping
  // the comments above it; a new key comes after the table's last key.
  [[nodiscard]] Status set(std::string_view table, std::string_view key, const TomlValue& value);
  // Removes the key (with any sub-tables of it); nothing when absent. A
  // missing table is not created; an emptied one stays: a standard or
  // inline table as it is, a table that only dotted keys made as
  // `table = {}` where the first of them stood, one that only sub-table
  // headers made as its bare header where the first of them stood.
  [[nodiscard]] Status remove(std::string_view table, std::string_view key);
  // Removes the top-level entry, whatever its kind.
  [[nodiscard]] Status remove_table(std::string_view table);

 private:
  using Item = TomlLayout::Item;
  using Value = TomlLayout::Value;

  std::size_t root_end() const;
  std::size_t body_end(std::size_t header) const;
  std::ptrdiff_t find_header(std::string_view table) const;
  bool is_array_of_tables(std::string_view table) const;
  Value* root_value(std::string_view table);
  bool has_dotted_root(std::string_view table) const;
  std::optional<std::size_t> first_root_entry(const std::vector<std::string>& prefix) const;
  std::optional<std::size_t> first_section(const std::vector<std::string>& prefix) const;
  const std::string& newline() const;
  void insert_entry(std::size_t after_item, std::vector<std::string> parts, const TomlValue& value);
  void insert_in_range(std::size_t begin, std::size_t end, std::size_t fallback,
                       std::vector<std::string> parts, const TomlValue& value);
  std::size_t append_header(std::string_view table);
  std::optional<std::size_t> first_subtable_header(std::string_view table) const;
  std::size_t insert_header_before(std::size_t at, std::string_view table);
  void set_key(std::string_view table, std::string_view key, const TomlValue& value);
  void remove_key(std::string_view table, std::string_view key);
  void remove_sections(std::vector<std::string> prefix);
  void remove_root_entries(const std::vector<std::string>& prefix);
  void remove_body_entries(std::size_t begin, std::size_t end,
                           const std::vector<std::string>& prefix);

  TomlLayout layout_;
};

}  // namespace tessild::config
