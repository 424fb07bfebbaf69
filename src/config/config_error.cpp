/*
 * Builds the error for a configuration file that could not be loaded and turns it into text. Each
 * factory fills the member that belongs to its kind and leaves the others as constructed, so
 * what() and cause() switch on the kind before they read one. report() joins the two texts.
 */
#include "config/config_error.hpp"

#include <fmt/format.h>

namespace tessild::config {

ConfigError ConfigError::io(std::filesystem::path path, IoError source) {
  ConfigError e(Kind::Io, std::move(path));
  e.io_ = std::move(source);
  return e;
}

ConfigError ConfigError::parse(std::filesystem::path path, std::string source) {
  ConfigError e(Kind::Parse, std::move(path));
  e.parse_ = std::move(source);
  return e;
}

ConfigError ConfigError::web_setting(std::filesystem::path path, std::string_view key) {
  ConfigError e(Kind::WebSetting, std::move(path));
  e.key_ = key;
  return e;
}

std::string ConfigError::what() const {
  const std::string p = path_.string();
  switch (kind_) {
    case Kind::Io:
      return fmt::format("failed to read config at {}", p);
    case Kind::Parse:
      return fmt::format("invalid config at {}", p);
    case Kind::WebSetting:
      return fmt::format(
          "{} sets {}, which tessild no longer reads: a machine's name, access, and permission "
          "bypass are set in Tessil at Settings \u2192 Machines. Delete {} from the file.",
          p, key_, key_);
  }
  return {};
}

std::optional<std::string> ConfigError::cause() const {
  switch (kind_) {
    case Kind::Io:
      return io_.what();
    case Kind::Parse:
      return parse_;
    case Kind::WebSetting:
      return std::nullopt;
  }
  return std::nullopt;
}

Report ConfigError::report() const {
  auto c = cause();
  // WebSetting has no cause, so its sentence is the whole report. Otherwise the cause is the root
  // and the sentence is laid over it.
  if (!c) return Report(what(), std::string(type_name));
  return Report(std::move(*c)).context(what(), std::string(type_name));
}

}  // namespace tessild::config
