// The program's own environment lookups. A member of the JSON object held
// in APP_SECRETS_JSON overrides the variable of the same name; the object is
// read again on every lookup.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessild::config {

enum class EnvVarError { NotPresent, NotUnicode };

// A string member gives its content; any other JSON value its compact JSON
// text. Names match exactly, case-sensitively.
std::expected<std::string, EnvVarError> env_var_with_overrides(std::string_view name);

// The value, or nothing when absent or not valid UTF-8. Never fails.
std::optional<std::string> read_env(std::string_view name);

std::optional<std::string> read_home_var();         // HOME
std::optional<std::string> read_userprofile_var();  // USERPROFILE
std::optional<std::string> dev_mode_env();          // DEV_MODE: present means development

}  // namespace tessild::config
