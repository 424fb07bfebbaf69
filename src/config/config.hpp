// The configuration file's record: its sections, their keys and defaults.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/uuid.hpp"

namespace tessild::config {

// The service's base addresses. Each key defaults on its own to the
// production address; values are taken as written, not checked as URLs.
struct TessilApi {
  std::string api_url = production_api_url();
  std::string storage_url = production_storage_url();
  std::string web_url = production_web_url();

  // The one source of the production addresses (build settings).
  static std::string production_api_url();
  static std::string production_storage_url();
  static std::string production_web_url();

  bool operator==(const TessilApi&) const = default;
};

// What pairing stored; the section is optional, both keys required in it.
struct HarnessCredentials {
  json::Uuid harness_id;
  std::string token;

  bool operator==(const HarnessCredentials&) const = default;
};

// The local agent ("struct Harness" in messages), unrelated to the service's
// record of the harness.
struct Harness {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // ascending byte order of names

  bool operator==(const Harness&) const = default;
};

struct Workspace {
  std::filesystem::path path;
  std::optional<std::string> repo_url;

  bool operator==(const Workspace&) const = default;
};

struct TrovikSettings {
  std::optional<std::string> model;
  std::vector<std::string> arguments;
  std::optional<std::filesystem::path> storage_path;
  bool focus = true;  // new sessions open in the foreground

  bool operator==(const TrovikSettings&) const = default;
};

struct UpdateSettings {
  bool auto_update = true;  // the `auto` key: whether the update checker runs

  bool operator==(const UpdateSettings&) const = default;
};

struct Config {
  TessilApi tessil;
  std::optional<HarnessCredentials> credentials;
  Harness harness;
  Workspace workspace;
  TrovikSettings trovik;
  UpdateSettings update;

  bool operator==(const Config&) const = default;
};

}  // namespace tessild::config
