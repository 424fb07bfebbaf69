// The agents this daemon knows how to start, and which of them this machine
// has installed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/npm_adapter.hpp"
#include "base/kinded_error.hpp"
#include "config/config.hpp"

namespace tessild::agent {

enum class AgentKind {
  Hermes,
  ClaudeCode,
  TrovikClaude,
  TrovikCodex,
  Codex,
  OpenClaw,
  OpenCode,
  Custom,
};

// "hermes", "claude-code", "trovik-claude", "trovik-codex", "codex",
// "openclaw", "opencode", "custom".
std::string_view agent_kind_id(AgentKind kind);
std::optional<AgentKind> parse_agent_kind(std::string_view id);

// One way of starting an agent on this machine.
struct DetectedAgent {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<NpmAdapter> npm_adapter;
  std::string_view name;
  std::optional<std::string_view> note;
  AgentKind kind = AgentKind::Custom;

  // The launch settings for the [harness] section.
  config::Harness harness() const { return {command, args, env}; }
  // An adapter is present and not installed yet.
  bool needs_install() const { return npm_adapter && !is_installed(*npm_adapter); }
  bool operator==(const DetectedAgent&) const = default;
};

// What one detection knows about the machine.
class DetectionEnvironment {
 public:
  // The program names looked up on PATH.
  static constexpr std::string_view kPrograms[] = {"hermes", "hermes-acp", "claude",   "codex",
                                                   "trovik", "npm",        "openclaw", "opencode"};

  DetectionEnvironment(std::map<std::string, std::filesystem::path, std::less<>> found,
                       std::optional<std::filesystem::path> adapters_root)
      : found_(std::move(found)), adapters_root_(std::move(adapters_root)) {}

  // Looks every known program up on PATH once; the adapters root is
  // ~/.tessild/adapters, absent without a home directory.
  static DetectionEnvironment probe();

  std::optional<std::filesystem::path> find_program(std::string_view name) const;
  const std::optional<std::filesystem::path>& adapters_root() const { return adapters_root_; }

 private:
  std::map<std::string, std::filesystem::path, std::less<>> found_;
  std::optional<std::filesystem::path> adapters_root_;
};

// The names of what a detection did not find: programs, or "HOME".
using MissingPrograms = std::vector<std::string>;

class AgentPreset {
 public:
  virtual ~AgentPreset() = default;
  virtual AgentKind preset_kind() const = 0;
  virtual std::string_view preset_display_name() const = 0;
  virtual std::expected<DetectedAgent, MissingPrograms> preset_detect(
      const DetectionEnvironment& env) const = 0;
  // Compares command and args exactly; env plays no part.
  virtual bool preset_matches_command(const config::Harness& harness) const = 0;
};

// Hermes Agent, Claude Code, Codex CLI, OpenClaw, OpenCode; in this order.
std::span<const AgentPreset* const> agent_presets();

// Every preset found on this machine, in table order.
std::vector<DetectedAgent> detect_agents();
std::vector<DetectedAgent> detect_agents(const DetectionEnvironment& env);

// The first preset whose command the section is; nothing for a custom one.
const AgentPreset* find_agent_preset(const config::Harness& harness);

// The configured agent as this machine has it: the preset that claims the
// command, when its detection finds what it needs.
std::optional<DetectedAgent> detect_configured_agent(const config::Harness& harness,
                                                     const DetectionEnvironment& env);

// The sorts of CustomCommandError.
struct CustomCommandFailure {
  enum class Kind : std::uint8_t {
    Unparsed,  // "Could not parse the command: {}"
    Empty,     // "Command must not be empty"
  };
  static constexpr std::string_view type_name = "tessild::agent::CustomCommandError";
};
// Why a typed command line is no command, in the words the panel shows.
using CustomCommandError = KindedError<CustomCommandFailure>;

// A typed command line as a custom agent.
std::expected<DetectedAgent, CustomCommandError> parse_custom_command(std::string_view text);

// The detection of an npm preset: its program and npm on PATH and a home
// directory; whether the adapter is installed plays no part.
std::expected<DetectedAgent, MissingPrograms> resolve_npm_acp_adapter(
    const NpmAdapterSpec& spec, const AgentPreset& preset, const DetectionEnvironment& env);

}  // namespace tessild::agent
