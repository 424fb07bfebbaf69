#include "config/env.hpp"

#include <cstdlib>
#include <string>

#include "config/files.hpp"

namespace tessild::config {
namespace {

std::expected<std::string, EnvVarError> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::unexpected(EnvVarError::NotPresent);
  std::string text(value);
  if (!is_valid_utf8(text)) return std::unexpected(EnvVarError::NotUnicode);
  return text;
}

}  // namespace

std::expected<std::string, EnvVarError> env_var_with_overrides(std::string_view name) {
  const std::string key(name);
  return process_env(key);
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
