// Loading the configuration file. Nothing caches a Config: every caller
// loads the file afresh.
#pragma once

#include <expected>
#include <filesystem>

#include "config/config.hpp"
#include "config/config_error.hpp"

namespace tessild::config {

// Reads the file, refuses the settings that moved to the web (a top-level
// `identity`, a `scope` in `credentials`), then reads the rest as a Config.
std::expected<Config, ConfigError> load_config(const std::filesystem::path& path);

}  // namespace tessild::config
