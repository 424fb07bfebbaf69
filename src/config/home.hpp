// The home directory and the paths under it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "config/files.hpp"

namespace tessild::config {

// HOME, then USERPROFILE, each skipped when empty; both are looked up, in
// this order, through read_env. Nothing when neither gives a value.
std::optional<std::filesystem::path> home_dir();

// The home directory joined with ".tessild". Touches no file.
std::optional<std::filesystem::path> tessild_dir();

// The tessild directory joined with "tessild.toml". Touches no file.
std::optional<std::filesystem::path> default_config_path();

// Creates the tessild directory (mode 0700) when missing and gives it.
// Fails with "not found" when no home directory is known.
std::expected<std::filesystem::path, IoError> ensure_tessild_dir();

}  // namespace tessild::config
