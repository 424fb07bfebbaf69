/*
 * Spells strings, booleans, arrays, tables and keys as TOML text that stays on one line. The
 * TomlValue factories build on toml_basic_string() and toml_key(), so escaping is done in one
 * place.
 */
#include "config/toml_value.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "config/toml_lexer.hpp"

namespace tessild::config {

TomlValue TomlValue::string(std::string_view text) {
  return TomlValue(toml_basic_string(text));
}

TomlValue TomlValue::boolean(bool value) {
  return TomlValue(value ? "true" : "false");
}

TomlValue TomlValue::string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += toml_basic_string(items[i]);
  }
  return TomlValue(out + "]");
}

TomlValue TomlValue::string_table(const std::map<std::string, std::string>& entries) {
  if (entries.empty()) return TomlValue("{}");
  std::string out = "{ ";
  bool first = true;
  for (const auto& [name, value] : entries) {
    if (!first) out += ", ";
    first = false;
    out += toml_key(name) + " = " + toml_basic_string(value);
  }
  return TomlValue(out + " }");
}

std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text::utf8_lossy(text)) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (u < 0x20 || u == 0x7F)
          out += fmt::format("\\u{:04X}", u);
        else
          out += c;
    }
  }
  return out + "\"";
}

std::string toml_key(std::string_view key) {
  // all_of() is true for an empty range, and TOML has no bare empty key, so emptiness is tested
  // first. The key a.b is quoted, since bare it would be two parts.
  if (!key.empty() && std::all_of(key.begin(), key.end(), is_bare_key_char))
    return std::string(key);
  return toml_basic_string(key);
}

}  // namespace tessild::config
