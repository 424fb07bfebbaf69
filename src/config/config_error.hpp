// The failure of load_config.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/report.hpp"
#include "config/files.hpp"

namespace tessild::config {

class ConfigError {
 public:
  enum class Kind { Io, Parse, WebSetting };
  static constexpr std::string_view type_name = "tessild::config::ConfigError";

  // The fixed texts naming a setting that moved to the web.
  static constexpr std::string_view kIdentitySetting = "[identity]";
  static constexpr std::string_view kScopeSetting = "`scope` in [credentials]";

  static ConfigError io(std::filesystem::path path, IoError source);
  // `source` is the TOML reader's error as rendered text.
  static ConfigError parse(std::filesystem::path path, std::string source);
  static ConfigError web_setting(std::filesystem::path path, std::string_view key);

  Kind kind() const { return kind_; }
  // The configuration path exactly as the caller passed it.
  const std::filesystem::path& path() const { return path_; }
  // Io only.
  const IoError& io_error() const { return io_; }
  // WebSetting only.
  const std::string& key() const { return key_; }
  // An Io error of the "not found" kind: no configuration exists yet.
  bool is_not_found() const { return kind_ == Kind::Io && io_.not_found(); }

  // The sentence alone, for status lines and report members.
  std::string what() const;
  // The underlying error's text; none for WebSetting.
  std::optional<std::string> cause() const;
  // The sentence over its cause, carrying the type name.
  Report report() const;

 private:
  ConfigError(Kind kind, std::filesystem::path path) : kind_(kind), path_(std::move(path)) {}

  Kind kind_;
  std::filesystem::path path_;
  IoError io_;
  std::string parse_;
  std::string key_;
};

}  // namespace tessild::config
