#include "config/env.hpp"

#include <cstdlib>
#include <string>

#include "base/text.hpp"
#include "json/reader.hpp"

namespace tessild::config {
namespace {

std::expected<std::string, EnvVarError> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::unexpected(EnvVarError::NotPresent);
  std::string text(value);
  if (!text::is_valid_utf8(text)) return std::unexpected(EnvVarError::NotUnicode);
  return text;
}

// The member of the override table named like the variable: a string gives
// its content, any other value its compact JSON text. An absent, invalid or
// non-object table overrides nothing, silently.
std::optional<std::string> override_for(std::string_view name) {
  auto table_text = process_env("APP_SECRETS_JSON");
  if (!table_text) return std::nullopt;
  auto table = json::parse_collapsed(*table_text);
  if (!table || !table->is_object()) return std::nullopt;
  const json::Value* member = table->find(name);
  if (!member) return std::nullopt;
  if (const std::string* text = member->get_string()) return *text;
  return member->dump();
}

}  // namespace

std::expected<std::string, EnvVarError> env_var_with_overrides(std::string_view name) {
  if (auto value = override_for(name)) return std::move(*value);
  return process_env(std::string(name));
}

std::optional<std::string> read_env(std::string_view name) {
  auto value = env_var_with_overrides(name);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> read_home_var() {
  return read_env("HOME");
}
std::optional<std::string> read_userprofile_var() {
  return read_env("USERPROFILE");
}
std::optional<std::string> dev_mode_env() {
  return read_env("DEV_MODE");
}

}  // namespace tessild::config
