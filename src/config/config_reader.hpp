// Reads a parsed TOML table as a Config, or refuses it with the reader's
// error. Kept apart from config.hpp so that toml++ stays out of most code.
#pragma once

#include <expected>

#include <toml++/toml.h>

#include "config/config.hpp"
#include "config/toml_error.hpp"

namespace tessild::config {

// Visits keys in ascending byte order, as the parsed table holds them.
std::expected<Config, TomlReadError> deserialize_config_from_value(const toml::table& table);

// Visits keys in the order in which the document text holds them; for the
// check of a rendered document before it is saved.
std::expected<Config, TomlReadError> deserialize_config_in_document_order(const toml::table& table);

}  // namespace tessild::config
