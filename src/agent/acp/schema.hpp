// The part of the ACP schema that the client end speaks: "initialize" and
// "session/new" with their answers, and the session configuration options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/error.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tessild::agent::acp {

inline constexpr std::uint16_t kProtocolVersion = 1;

struct FileSystemCapability {
  bool read_text_file = false;
  bool write_text_file = false;
};

struct ClientCapabilities {
  FileSystemCapability fs;
  bool terminal = false;
};

struct InitializeRequest {
  std::uint16_t protocol_version = kProtocolVersion;
  ClientCapabilities client_capabilities;
};

// What the agent answers; the client reads it and keeps only the version.
struct InitializeResponse {
  std::uint16_t protocol_version = 0;
};

struct NewSessionRequest {
  std::string cwd;
  // MCP servers are not offered by this client: always written empty.
};

// One choice of a select option.
struct SessionConfigSelectOption {
  std::string value;
  std::string name;
  std::optional<std::string> description;
  std::optional<json::Value> meta;  // an object
  bool operator==(const SessionConfigSelectOption&) const = default;
};

struct SessionConfigSelectGroup {
  std::string group;
  std::string name;
  std::vector<SessionConfigSelectOption> options;
  std::optional<json::Value> meta;
  bool operator==(const SessionConfigSelectGroup&) const = default;
};

// The choices, flat or under group headers.
using SessionConfigSelectOptions =
    std::variant<std::vector<SessionConfigSelectOption>, std::vector<SessionConfigSelectGroup>>;

struct SessionConfigSelect {
  std::string current_value;
  SessionConfigSelectOptions options;
  bool operator==(const SessionConfigSelect&) const = default;
};

struct SessionConfigBoolean {
  bool current_value = false;
  bool operator==(const SessionConfigBoolean&) const = default;
};

struct SessionConfigOption {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  // "mode", "model", "model_config", "thought_level" or any other text.
  std::optional<std::string> category;
  std::variant<SessionConfigSelect, SessionConfigBoolean> kind;
  std::optional<json::Value> meta;
  bool operator==(const SessionConfigOption&) const = default;
};

struct NewSessionResponse {
  std::string session_id;
  std::vector<SessionConfigOption> config_options;  // empty when absent
};

json::Value to_json(const InitializeRequest& request);
json::Value to_json(const NewSessionRequest& request);

// The optional members are lenient as in the schema: a description,
// category or _meta of the wrong type counts as absent, and a config option
// that cannot be read is left out of the list.
json::Read<InitializeResponse> read_initialize_response(const json::Value& value);
json::Read<NewSessionResponse> read_new_session_response(const json::Value& value);
json::Read<SessionConfigOption> read_session_config_option(const json::Value& value);

// Members in the order "id", "name", "description", "category", "type",
// "currentValue", "options" (select only), "_meta"; absent ones left out.
void write_session_config_option(json::Writer& w, const SessionConfigOption& option);

}  // namespace tessild::agent::acp
