/*
 * Builds each path from the one before it, so that an unknown home directory passes through as
 * nullopt, and creates a directory only in ensure_tessild_dir.
 */
#include "config/home.hpp"

#include "config/env.hpp"

namespace tessild::config {

std::optional<std::filesystem::path> home_dir() {
  auto home = read_home_var();
  auto profile = read_userprofile_var();
  // An empty value is passed over because joining ".tessild" to an empty path would give a
  // relative path, under whatever the working directory is.
  if (home && !home->empty()) return std::filesystem::path(*home);
  if (profile && !profile->empty()) return std::filesystem::path(*profile);
  return std::nullopt;
}

std::optional<std::filesystem::path> tessild_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".tessild";
}

std::optional<std::filesystem::path> default_config_path() {
  auto dir = tessild_dir();
  if (!dir) return std::nullopt;
  return *dir / "tessild.toml";
}

std::expected<std::filesystem::path, IoError> ensure_tessild_dir() {
  auto dir = tessild_dir();
  if (!dir)
    return std::unexpected(
        IoError::from(std::make_error_code(std::errc::no_such_file_or_directory)));
  if (auto made = create_private_dir(*dir); !made) return std::unexpected(made.error());
  return *dir;
}

}  // namespace tessild::config
