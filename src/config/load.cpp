/*
 * Turns a path into a Config in stages, each of which ends the load with a ConfigError that
 * carries the path: reading the text, parsing it as TOML, refusing moved settings, and reading the
 * fields.
 */
#include "config/load.hpp"

#include "config/config_reader.hpp"
#include "config/files.hpp"

namespace tessild::config {

std::expected<Config, ConfigError> load_config(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(ConfigError::io(path, text.error()));

  auto parsed = parse_toml(*text);
  // The parse error is given the text so that it can be positioned in it.
  if (!parsed) return std::unexpected(ConfigError::parse(path, parsed.error().positioned(*text)));
  const toml::table& table = *parsed;

  // Both checks come before the reader so that a moved setting gets its own error, whatever else
  // the reader would refuse.
  if (table.contains("identity"))
    return std::unexpected(ConfigError::web_setting(path, ConfigError::kIdentitySetting));
  // A `credentials` that is not a table gives null here and is left to the reader.
  if (const toml::table* credentials = table["credentials"].as_table();
      credentials && credentials->contains("scope"))
    return std::unexpected(ConfigError::web_setting(path, ConfigError::kScopeSetting));

  auto config = deserialize_config_from_value(table);
  if (!config) return std::unexpected(ConfigError::parse(path, config.error().what()));
  return std::move(*config);
}

}  // namespace tessild::config
