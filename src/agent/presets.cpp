/*
 * Turns the programs found on this machine, or a configured command, into launches of known
 * agents. A DetectionEnvironment is filled first; each preset in PRESETS then yields a
 * DetectedAgent or names what is missing. The same presets also recognise a stored harness, and
 * detect_configured_agent joins the two directions. parse_custom_command stands apart and takes
 * its launch from the given text alone.
 */
#include "agent/presets.hpp"

#include <fmt/format.h>

#include "agent/executable.hpp"
#include "agent/shell_words.hpp"
#include "base/text.hpp"
#include "config/home.hpp"

namespace tessild::agent {

std::string_view agent_kind_id(AgentKind kind) {
  switch (kind) {
    case AgentKind::Hermes:
      return "hermes";
    case AgentKind::ClaudeCode:
      return "claude-code";
    case AgentKind::TrovikClaude:
      return "trovik-claude";
    case AgentKind::TrovikCodex:
      return "trovik-codex";
    case AgentKind::Codex:
      return "codex";
    case AgentKind::OpenClaw:
      return "openclaw";
    case AgentKind::OpenCode:
      return "opencode";
    case AgentKind::Custom:
      return "custom";
  }
  return "custom";
}

// Inverts agent_kind_id by trying the listed kinds, so a new enumerator must be added to this list
// too or its id will not parse. The comparison is exact: "codex" matches, "Codex" does not.
std::optional<AgentKind> parse_agent_kind(std::string_view id) {
  for (auto kind :
       {AgentKind::Hermes, AgentKind::ClaudeCode, AgentKind::TrovikClaude, AgentKind::TrovikCodex,
        AgentKind::Codex, AgentKind::OpenClaw, AgentKind::OpenCode, AgentKind::Custom}) {
    if (agent_kind_id(kind) == id) return kind;
  }
  return std::nullopt;
}

DetectionEnvironment DetectionEnvironment::probe() {
  auto dirs = path_directories();
  std::map<std::string, std::filesystem::path, std::less<>> found;
  // Later detection asks only this collected result, so a program left out of kPrograms counts as
  // missing even when it is on PATH.
  for (auto name : kPrograms) {
    if (auto hit = find_on_path(dirs, name)) found.emplace(name, std::move(*hit));
  }
  std::optional<std::filesystem::path> root;
  // Without this directory the root stays empty, and the npm presets report "HOME" as missing once
  // their programs are found.
  if (auto dir = config::tessild_dir()) root = *dir / "adapters";
  return DetectionEnvironment(std::move(found), std::move(root));
}

std::optional<std::filesystem::path> DetectionEnvironment::find_program(
    std::string_view name) const {
  auto it = found_.find(name);
  if (it == found_.end()) return std::nullopt;
  return it->second;
}

namespace {

// A preset run as "<program> acp", or for Hermes also "hermes-acp".
class AcpSubcommandPreset final : public AgentPreset {
 public:
  // The views are kept without copying their text, so it must outlive the preset, as the literals
  // below do.
  constexpr AcpSubcommandPreset(AgentKind kind, std::string_view name, std::string_view program,
                                std::string_view fallback = {})
      : kind_(kind), name_(name), program_(program), fallback_(fallback) {}

  AgentKind preset_kind() const override { return kind_; }
  std::string_view preset_display_name() const override { return name_; }

  std::expected<DetectedAgent, MissingPrograms> preset_detect(
      const DetectionEnvironment& env) const override {
    // The bare name is stored; the path is found again at each start.
    if (env.find_program(program_)) return agent(std::string(program_), {"acp"});
    // With a fallback set, only the fallback is named when neither program is found: for Hermes
    // that is "hermes-acp".
    if (!fallback_.empty()) {
      if (env.find_program(fallback_)) return agent(std::string(fallback_), {});
      return std::unexpected(MissingPrograms{std::string(fallback_)});
    }
    return std::unexpected(MissingPrograms{std::string(program_)});
  }

  // Accepts just the launches that preset_detect can produce: "openclaw" with the single argument
  // "acp" matches, while an extra argument or a full path does not.
  bool preset_matches_command(const config::Harness& harness) const override {
    if (harness.command == program_) return harness.args == std::vector<std::string>{"acp"};
    return !fallback_.empty() && harness.command == fallback_ && harness.args.empty();
  }

 private:
  DetectedAgent agent(std::string command, std::vector<std::string> args) const {
    return DetectedAgent{
        std::move(command), std::move(args), {}, std::nullopt, name_, std::nullopt, kind_};
  }

  AgentKind kind_;
  std::string_view name_;
  std::string_view program_;
  std::string_view fallback_;
};

class NpmAdapterPreset final : public AgentPreset {
 public:
  constexpr NpmAdapterPreset(AgentKind kind, std::string_view name, const NpmAdapterSpec& spec)
      : kind_(kind), name_(name), spec_(spec) {}

  AgentKind preset_kind() const override { return kind_; }
  std::string_view preset_display_name() const override { return name_; }
  std::expected<DetectedAgent, MissingPrograms> preset_detect(
      const DetectionEnvironment& env) const override {
    return resolve_npm_acp_adapter(spec_, *this, env);
  }
  bool preset_matches_command(const config::Harness& harness) const override {
    return is_npm_acp_adapter_command(spec_, harness);
  }

 private:
  AgentKind kind_;
  std::string_view name_;
  // The package version in the spec is part of the launcher path, so changing it also changes
  // which stored commands match.
  const NpmAdapterSpec& spec_;
};

const AcpSubcommandPreset HERMES{AgentKind::Hermes, "Hermes Agent", "hermes", "hermes-acp"};
const NpmAdapterPreset CLAUDE_CODE{AgentKind::ClaudeCode, "Claude Code", kClaudeCodeAdapter};
const NpmAdapterPreset CODEX{AgentKind::Codex, "Codex CLI", kCodexAdapter};
const AcpSubcommandPreset OPENCLAW{AgentKind::OpenClaw, "OpenClaw", "openclaw"};
const AcpSubcommandPreset OPENCODE{AgentKind::OpenCode, "OpenCode", "opencode"};

// This order is both the order of the detected agents and the order of matching, where the first
// hit wins. TrovikClaude, TrovikCodex and Custom have no preset here.
const AgentPreset* const PRESETS[] = {&HERMES, &CLAUDE_CODE, &CODEX, &OPENCLAW, &OPENCODE};

}  // namespace

std::span<const AgentPreset* const> agent_presets() {
  return PRESETS;
}

std::vector<DetectedAgent> detect_agents() {
  return detect_agents(DetectionEnvironment::probe());
}

std::vector<DetectedAgent> detect_agents(const DetectionEnvironment& env) {
  std::vector<DetectedAgent> agents;
  for (const auto* preset : agent_presets()) {
    if (auto agent = preset->preset_detect(env)) agents.push_back(std::move(*agent));
  }
  return agents;
}

const AgentPreset* find_agent_preset(const config::Harness& harness) {
  for (const auto* preset : agent_presets()) {
    if (preset->preset_matches_command(harness)) return preset;
  }
  return nullptr;
}

// An empty result has two causes that the caller cannot tell apart: no preset recognises the
// command, or one does but something it needs is missing. On success the launch is built anew from
// env, so a configured "npx -y" command comes back as the launcher path, and the harness's own
// environment is not carried over.
std::optional<DetectedAgent> detect_configured_agent(const config::Harness& harness,
                                                     const DetectionEnvironment& env) {
  const AgentPreset* preset = find_agent_preset(harness);
  if (!preset) return std::nullopt;
  auto detected = preset->preset_detect(env);
  if (!detected) return std::nullopt;
  return std::move(*detected);
}

std::expected<DetectedAgent, CustomCommandError> parse_custom_command(std::string_view text) {
  using Kind = CustomCommandError::Kind;
  auto words = split_shell_words(text);
  if (!words)
    return std::unexpected(CustomCommandError(
        Kind::Unparsed, fmt::format("Could not parse the command: {}", words.error().what())));
  // The empty() test must precede front(), which is undefined on an empty vector. An empty first
  // word is refused too, since it names no program.
  if (words->empty() || words->front().empty()) {
    return std::unexpected(CustomCommandError(Kind::Empty, "Command must not be empty"));
  }
  DetectedAgent agent;
  agent.command = std::move(words->front());
  // Starts at the second word, as the first has become the command: "foo acp -v" gives "foo" with
  // the arguments "acp" and "-v".
  agent.args.assign(std::make_move_iterator(words->begin() + 1),
                    std::make_move_iterator(words->end()));
  agent.name = "Custom command";
  agent.kind = AgentKind::Custom;
  return agent;
}

std::expected<DetectedAgent, MissingPrograms> resolve_npm_acp_adapter(
    const NpmAdapterSpec& spec, const AgentPreset& preset, const DetectionEnvironment& env) {
  // Both lookups run before the return, so a machine without claude and npm gets both names in one
  // answer, the agent's program first.
  MissingPrograms missing;
  auto program = env.find_program(spec.program);
  if (!program) missing.emplace_back(spec.program);
  if (!env.find_program("npm")) missing.emplace_back("npm");
  if (!missing.empty()) return std::unexpected(std::move(missing));
  const auto& root = env.adapters_root();
  if (!root) return std::unexpected(MissingPrograms{"HOME"});

  auto agent_path = spec.unwrap_shim ? unwrap_npm_cmd_shim(*program) : *program;
  NpmAdapter adapter{*root / std::string(spec.package), *root / npm_adapter_bin_path(spec),
                     spec.package};
  // The launcher need not exist yet: nothing here checks or installs it, and the adapter returned
  // with the launch tells what to install and where.
  auto launch = npm_adapter_command(config::Harness{text::utf8_lossy(adapter.bin.native()), {}, {}},
                                    spec.env_var, agent_path);
  return DetectedAgent{std::move(launch.command),    std::move(launch.args),
                       std::move(launch.env),        std::move(adapter),
                       preset.preset_display_name(), "via npm ACP adapter",
                       preset.preset_kind()};
}

}  // namespace tessild::agent
