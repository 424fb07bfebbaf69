/*
 * Checks both directions of the preset table: from programs found on PATH to a detected agent, and
 * from a configured command back to its preset. The fixture replaces PATH, HOME and USERPROFILE
 * with scratch values, so detection sees just what a test installs. Presets that go through npm
 * also need npm and a home directory, since their launcher lives under an adapters root there.
 * Further tests cover the parsing of a typed command and the textual ids of agent kinds.
 */
#include "agent/presets.hpp"

#include <gtest/gtest.h>

#include "agent/support.hpp"

namespace tessild::agent {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

// A PATH of fresh directories holding empty programs, and a home directory.
class DetectionTest : public ::testing::Test {
 protected:
  // The first directory comes first on PATH; a dir other than 0 puts the programs in the second
  // one.
  void install(std::initializer_list<std::string> programs, int dir = 0) {
    for (const auto& p : programs) (dir == 0 ? first : second).file(p, "#!/bin/sh\n");
  }
  DetectionEnvironment probe() { return DetectionEnvironment::probe(); }

  TempDir first, second, home;
  ScopedEnv secrets{"APP_SECRETS_JSON", std::nullopt};
  ScopedEnv path{"PATH", first.path.string() + ":" + second.path.string()};
  ScopedEnv home_var{"HOME", home.path.string()};
  ScopedEnv profile_var{"USERPROFILE", std::nullopt};
};

// Keeps the order of detection, so that a test can compare the whole list at once.
std::vector<std::string_view> names(const std::vector<DetectedAgent>& agents) {
  std::vector<std::string_view> out;
  for (const auto& a : agents) out.push_back(a.name);
  return out;
}

TEST_F(DetectionTest, NothingInstalledDetectsNothing) {
  EXPECT_TRUE(detect_agents().empty());
}

TEST_F(DetectionTest, HermesPrefersTheAcpSubcommand) {
  install({"hermes-acp"});
  auto only_acp = detect_agents();
  ASSERT_EQ(only_acp.size(), 1u);
  EXPECT_EQ(only_acp[0].command, "hermes-acp");
  EXPECT_TRUE(only_acp[0].args.empty());
  // The hermes program goes into the later PATH directory and still wins, so the choice follows
  // the preset's preference and not the position on PATH. The two programs give one agent, not
  // two.
  install({"hermes"}, 1);
  auto both = detect_agents();
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].command, "hermes");
  EXPECT_EQ(both[0].args, std::vector<std::string>{"acp"});
  EXPECT_EQ(both[0].kind, AgentKind::Hermes);
  EXPECT_EQ(both[0].name, "Hermes Agent");
}

TEST_F(DetectionTest, OpenCodeAlone) {
  install({"opencode"});
  auto agents = detect_agents();
  ASSERT_EQ(agents.size(), 1u);
  // Compared as a whole, so that the empty environment and the unset optional fields are checked
  // too.
  EXPECT_EQ(
      agents[0],
      (DetectedAgent{
          "opencode", {"acp"}, {}, std::nullopt, "OpenCode", std::nullopt, AgentKind::OpenCode}));
  EXPECT_EQ(agent_kind_id(agents[0].kind), "opencode");
}

TEST_F(DetectionTest, EveryPresetInTableOrder) {
  // Installed in another order than the expected one and spread over both directories: the result
  // follows the preset table, and npm gives no entry of its own.
  install({"opencode", "codex", "openclaw"});
  install({"npm", "claude", "hermes"}, 1);
  EXPECT_EQ(names(detect_agents()),
            (std::vector<std::string_view>{"Hermes Agent", "Claude Code", "Codex CLI", "OpenClaw",
                                           "OpenCode"}));
}

TEST_F(DetectionTest, CodexThroughItsNpmAdapter) {
  install({"codex"});
  install({"npm"}, 1);
  auto agents = detect_agents();
  ASSERT_EQ(agents.size(), 1u);
  const auto& codex = agents[0];
  auto root = home.path / ".tessild" / "adapters";
  auto bin =
      root / "@agentclientprotocol" / "codex-acp@1.8.0" / "node_modules" / ".bin" / "codex-acp";
  // The command is the launcher's path inside the adapter's prefix, even though nothing has been
  // installed there yet.
  EXPECT_EQ(codex.command, bin.string());
  EXPECT_TRUE(codex.args.empty());
  // The adapter is told where the user's own codex is by the full path found on PATH, here in the
  // first directory while npm sits in the second.
  EXPECT_EQ(codex.env,
            (std::map<std::string, std::string>{{"CODEX_PATH", (first.path / "codex").string()}}));
  EXPECT_EQ(codex.npm_adapter, (NpmAdapter{root / "@agentclientprotocol/codex-acp@1.8.0", bin,
                                           "@agentclientprotocol/codex-acp@1.8.0"}));
  EXPECT_EQ(codex.note, "via npm ACP adapter");
  EXPECT_EQ(codex.kind, AgentKind::Codex);
  EXPECT_TRUE(codex.needs_install());
  // Detected the same way once installed; only the install test changes.
  home.file(fs::relative(bin, home.path).string());
  // Creating the launcher file is all that changed between the two detections.
  EXPECT_FALSE(detect_agents()[0].needs_install());
  // The detected agent is a command its preset claims.
  EXPECT_EQ(find_agent_preset(codex.harness()), agent_presets()[2]);
}

TEST_F(DetectionTest, ClaudeCodeGetsTheProgramPath) {
  install({"npm", "claude"});
  auto agents = detect_agents();
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0].env.at("CLAUDE_CODE_EXECUTABLE"), (first.path / "claude").string());
  // Only the end is compared, because the front is the scratch home directory.
  EXPECT_TRUE(agents[0].command.ends_with(
      "@agentclientprotocol/claude-agent-acp@0.73.0/node_modules/.bin/claude-agent-acp"));
}

TEST_F(DetectionTest, NpmPresetsNeedTheirProgramNpmAndAHome) {
  struct Case {
    std::vector<std::string> programs;
    bool home;
    MissingPrograms missing;
  };
  // What is missing is listed with the preset's own program before npm, so no programs at all
  // gives codex, then npm. With both programs found but no home directory, the missing item is
  // named HOME, after the variable.
  Case cases[] = {
      {{"codex"}, true, {"npm"}},
      {{}, true, {"codex", "npm"}},
      {{"npm"}, true, {"codex"}},
      {{"codex", "npm"}, false, {"HOME"}},
  };
  for (const auto& c : cases) {
    std::map<std::string, fs::path, std::less<>> found;
    for (const auto& p : c.programs) found.emplace(p, "/bin/" + p);
    // Built from a given map instead of a probe, so PATH and the fixture's directories play no
    // part in these cases.
    DetectionEnvironment env(found, c.home ? std::optional<fs::path>("/h") : std::nullopt);
    auto agent = resolve_npm_acp_adapter(kCodexAdapter, *agent_presets()[2], env);
    ASSERT_FALSE(agent);
    EXPECT_EQ(agent.error(), c.missing);
  }
}

TEST_F(DetectionTest, AdaptersRootSkipsEmptyHomeVariables) {
  struct Case {
    std::optional<std::string> home_value, profile_value;
    std::optional<fs::path> root;
  };
  // HOME goes before USERPROFILE, and an empty value counts as unset: "" with "/p" gives
  // /p/.tessild/adapters, not a path relative to the current directory. When neither has a value
  // there is no root.
  Case cases[] = {
      {"/h", "/p", fs::path("/h/.tessild/adapters")},
      {"", "/p", fs::path("/p/.tessild/adapters")},
      {std::nullopt, "/p", fs::path("/p/.tessild/adapters")},
      {"", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv h("HOME", c.home_value), p("USERPROFILE", c.profile_value);
    EXPECT_EQ(probe().adapters_root(), c.root);
  }
}

TEST(FindAgentPreset, MatchesCommandsExactly) {
  const std::string codex_bin = "@agentclientprotocol/codex-acp@1.8.0/node_modules/.bin/codex-acp";
  struct Case {
    config::Harness harness;
    std::optional<AgentKind> kind;
  };
  Case cases[] = {
      {{"hermes", {"acp"}, {}}, AgentKind::Hermes},
      {{"hermes-acp", {}, {}}, AgentKind::Hermes},
      {{"hermes", {"acp", "--verbose"}, {}}, std::nullopt},
      {{"hermes-acp", {"acp"}, {}}, std::nullopt},
      {{"Hermes", {"acp"}, {}}, std::nullopt},
      {{"/usr/bin/hermes", {"acp"}, {}}, std::nullopt},
      {{"openclaw", {"acp"}, {{"TOKEN", "x"}}}, AgentKind::OpenClaw},
      {{"opencode", {"acp"}, {}}, AgentKind::OpenCode},
      {{"opencode", {}, {}}, std::nullopt},
      {{"npx", {"-y", "@agentclientprotocol/codex-acp@1.8.0"}, {}}, AgentKind::Codex},
      {{"npx", {"-y", "@agentclientprotocol/claude-agent-acp@0.73.0"}, {}}, AgentKind::ClaudeCode},
      {{"npx", {"-y", "@agentclientprotocol/codex-acp@1.9.0"}, {}}, std::nullopt},
      {{"npx", {"-y", "@agentclientprotocol/codex-acp@1.8.0", "x"}, {}}, std::nullopt},
      {{"/anywhere/at/all/" + codex_bin, {}, {}}, AgentKind::Codex},
      {{"relative/" + codex_bin, {}, {}}, AgentKind::Codex},
      {{"/h/" + codex_bin, {"--flag"}, {}}, std::nullopt},
      {{"/h/" + codex_bin + ".cmd", {}, {}}, std::nullopt},
      {{"/h/@agentclientprotocol/codex-acp@1.7.0/node_modules/.bin/codex-acp", {}, {}},
       std::nullopt},
      {{"node", {"trovik-acp"}, {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto* preset = find_agent_preset(c.harness);
    if (c.kind) {
      // Fatal, because the next check dereferences the pointer.
      ASSERT_TRUE(preset) << c.harness.command;
      EXPECT_EQ(preset->preset_kind(), *c.kind) << c.harness.command;
    } else {
      EXPECT_EQ(preset, nullptr) << c.harness.command;
    }
  }
}

TEST(ParseCustomCommand, WordsBecomeTheCommand) {
  // The quotes group two words into one argument and are then removed: the first word is the
  // command, the remaining two are its arguments.
  auto agent = parse_custom_command("my-agent --mode \"two words\"");
  ASSERT_TRUE(agent);
  EXPECT_EQ(*agent, (DetectedAgent{"my-agent",
                                   {"--mode", "two words"},
                                   {},
                                   std::nullopt,
                                   "Custom command",
                                   std::nullopt,
                                   AgentKind::Custom}));
}

TEST(ParseCustomCommand, Refusals) {
  using Kind = CustomCommandError::Kind;
  struct Case {
    std::string text;
    Kind kind;
    std::string error;
  };
  // Blanks and a lone comment yield no words. The quoted empty string does yield a word, but an
  // empty one in the command's place, so it is refused in the same way even though "--flag"
  // follows. An unclosed quote is a parse error, with the reason appended.
  Case cases[] = {
      {"   ", Kind::Empty, "Command must not be empty"},
      {"# just a comment", Kind::Empty, "Command must not be empty"},
      {"'' --flag", Kind::Empty, "Command must not be empty"},
      {"agent 'unclosed", Kind::Unparsed, "Could not parse the command: missing closing quote"},
  };
  for (const auto& c : cases) {
    auto agent = parse_custom_command(c.text);
    ASSERT_FALSE(agent) << c.text;
    EXPECT_EQ(agent.error().kind(), c.kind) << c.text;
    EXPECT_EQ(agent.error().what(), c.error);
  }
}

TEST(AgentKind, IdsRoundTrip) {
  const std::vector<std::string> ids = {"hermes", "claude-code", "trovik-claude", "trovik-codex",
                                        "codex",  "openclaw",    "opencode",      "custom"};
  for (const auto& id : ids) {
    auto kind = parse_agent_kind(id);
    ASSERT_TRUE(kind) << id;
    EXPECT_EQ(agent_kind_id(*kind), id);
  }
  // Ids are matched with their case, so the capitalised form is unknown.
  EXPECT_FALSE(parse_agent_kind("Hermes"));
}

}  // namespace
}  // namespace tessild::agent
