// The inspect and detect-agents reports, run as the built program against a
// temporary HOME and PATH.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "agent/npm_adapter.hpp"
#include "cli/support.hpp"
#include "platform/file_lock.hpp"

namespace tessild::cli {
namespace {

using test::read_file;
using test::run;
using test::tessild_program;

// Set by the build, so the tests assemble tokens from it instead of spelling it out. In the cases
// below a token pairs only if it starts with this and has something after it.
constexpr std::string_view kPrefix = TESSILD_TEST_TOKEN_PREFIX;
// Upper case on purpose: the paired case expects the same id in lower case, so it also checks that
// the report normalizes it.
constexpr std::string_view kUpperCaseHarnessId = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// Quotes and escapes a path or message for splicing into expected JSON that is compared byte for
// byte. With its default settings dump throws on invalid UTF-8, so pass only valid text.
std::string json_string(std::string_view s) {
  return nlohmann::json(std::string(s)).dump();
}

// Each test works in its own temporary directory. PATH holds nothing but its bin directory, so the
// presets a report finds depend on what the test installed there and not on the machine running
// it.
class Reports : public ::testing::Test {
 protected:
  Reports() {
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(home());
  }

  std::filesystem::path bin() const { return dir_ / "bin"; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path config() const { return dir_ / "tessild.toml"; }
  void install(std::initializer_list<std::string_view> programs) {
    for (auto p : programs) test::write_program(bin() / p);
  }

  // A given env replaces the default HOME entry and is not added to it, so a test that passes its
  // own must name HOME if it wants one. PATH is appended in both cases.
  test::Finished tessild(std::vector<std::string> args, std::vector<std::string> env = {}) {
    if (env.empty()) env = {"HOME=" + home().string()};
    env.push_back("PATH=" + bin().string());
    return run(tessild_program(), args, {env});
  }
  // Overwrites the fixture's config, so a test can call this repeatedly with different contents.
  test::Finished inspect(std::string_view toml) {
    test::write_file(config(), toml);
    return tessild({"inspect", "--config", config().string()});
  }

  test::TempDir dir_;
};

// The pieces are joined with nothing between them, so the harness and credentials text must each
// end with a newline or be empty. The accented workspace path checks non-ASCII text on its way
// from TOML to JSON.
std::string config_text(std::string_view harness, std::string_view credentials = "") {
  return std::string(harness) + "[workspace]\npath = \"/srv/w\u00e9\"\n" +
         "[tessil]\nweb_url = \"https://web.example/\"\n" + std::string(credentials);
}

// The token goes between the quotes as it is, so it must hold no quote or backslash that TOML
// would interpret.
std::string credentials(std::string_view token) {
  return "[credentials]\nharness_id = \"" + std::string(kUpperCaseHarnessId) + "\"\ntoken = \"" +
         std::string(token) + "\"\n";
}

// This matches the hermes preset, so the report can name an agent once the program is on PATH. The
// custom command below matches no preset and keeps the agent fields out of the expected JSON.
constexpr std::string_view kHermes = "[harness]\ncommand = \"hermes\"\nargs = [\"acp\"]\n";
constexpr std::string_view kCustom = "[harness]\ncommand = \"my-agent\"\nargs = [\"--acp\"]\n";

// Compares the whole output as text, so the order of the keys and the single closing newline are
// checked along with the values.
TEST_F(Reports, InspectDescribesEachStateOfTheFile) {
  install({"hermes"});
  const std::string p = json_string(config().string());
  const std::string good = std::string(kPrefix) + "abc";
  // Non-ASCII text is written as itself, not as a \u escape.
  const std::string loaded_tail =
      "\"workspace\":\"/srv/w\u00e9\",\"web_url\":\"https://web.example/\"}";
  struct Case {
    std::string name;
    std::optional<std::string> toml;  // none: no file
    std::string json;
  };
  // A file that fails to load yields an error and no workspace or web_url. A token that cannot
  // pair is no error: the settings are still reported, with paired false and no harness_id.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt,
       "{\"config_path\":" + p + ",\"exists\":false,\"paired\":false}"},
      {"invalid TOML", "[harness\n",
       "{\"config_path\":" + p + ",\"exists\":true,\"error\":" +
           json_string("invalid config at " + config().string()) + ",\"paired\":false}"},
      {"refused setting", "[identity]\nname = \"m\"\n" + config_text(kHermes),
       "{\"config_path\":" + p + ",\"exists\":true,\"error\":" +
           json_string(
               config().string() +
               " sets [identity], which tessild no longer reads: a machine's name, access, "
               "and permission bypass are set in Tessil at Settings \u2192 Machines. Delete "
               "[identity] from the file.") +
           ",\"paired\":false}"},
      {"no credentials", config_text(kHermes),
       "{\"config_path\":" + p +
           R"(,"exists":true,"paired":false,"agent_id":"hermes","agent_name":"Hermes Agent",)" +
           loaded_tail},
      {"token without the prefix", config_text(kCustom, credentials("abcdefgh")),
       "{\"config_path\":" + p + R"(,"exists":true,"paired":false,)" + loaded_tail},
      {"token that is only the prefix", config_text(kCustom, credentials(kPrefix)),
       "{\"config_path\":" + p + R"(,"exists":true,"paired":false,)" + loaded_tail},
      {"paired", config_text(kHermes, credentials(good)),
       "{\"config_path\":" + p +
           R"(,"exists":true,"paired":true,"harness_id":"3f2504e0-4f89-11d3-9a0c-0305e82c3301",)"
           R"("agent_id":"hermes","agent_name":"Hermes Agent",)" +
           loaded_tail},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file, so the case without one does not depend on its place in the
    // table.
    std::filesystem::remove(config());
    auto done = c.toml ? inspect(*c.toml) : tessild({"inspect", "--config", config().string()});
    // A broken config still exits with 0 and leaves standard error empty, because the problem is
    // reported inside the JSON.
    EXPECT_EQ(done.code, 0) << c.name << done.err;
    EXPECT_EQ(done.out, c.json + "\n") << c.name;
    EXPECT_EQ(done.err, "") << c.name;
  }
}

TEST_F(Reports, InspectNamesOnlyAnAgentThisMachineHas) {
  // The preset's program is not on PATH, then the command is a custom one.
  for (auto harness : {kHermes, kCustom}) {
    auto done = inspect(config_text(harness));
    ASSERT_EQ(done.code, 0) << done.err;
    auto report = nlohmann::json::parse(done.out);
    EXPECT_FALSE(report.contains("agent_id")) << done.out;
    EXPECT_FALSE(report.contains("agent_name")) << done.out;
    // Shows that the config did load, so the agent fields are not absent merely because of an
    // error.
    EXPECT_EQ(report["workspace"], "/srv/w\u00e9");
  }
}

TEST_F(Reports, InspectUsesTheDefaultPathAndOnlyItsOwnConfig) {
  test::write_file(home() / ".tessild" / "tessild.toml", config_text(kCustom));
  auto done = tessild({"inspect"});
  ASSERT_EQ(done.code, 0) << done.err;
  auto report = nlohmann::json::parse(done.out);
  EXPECT_EQ(report["config_path"], (home() / ".tessild" / "tessild.toml").string());
  EXPECT_EQ(report["exists"], true);

  // A --config before the subcommand is the control panel's.
  done = tessild({"--config", config().string(), "inspect"});
  // The file named before the subcommand was never written, and the report must still show the one
  // under HOME.
  EXPECT_EQ(nlohmann::json::parse(done.out)["config_path"],
            (home() / ".tessild" / "tessild.toml").string());
}

TEST_F(Reports, InspectWithoutAnyConfigPathFails) {
  // An empty HOME must count the same as none. The second environment sets neither variable.
  for (std::vector<std::string> env :
       {std::vector<std::string>{"HOME=", "USERPROFILE="}, std::vector<std::string>{"LANG=C"}}) {
    auto done = tessild({"inspect"}, env);
    EXPECT_EQ(done.code, 1);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err,
              "tessild inspect: no config path: pass --config or set HOME (USERPROFILE on "
              "Windows)\n");
  }
}

TEST_F(Reports, InspectTakesNoLockAndWritesNothing) {
  test::write_file(config(), config_text(kHermes, credentials(std::string(kPrefix) + "x")));
  // Names in the config's directory, where a lock or temporary file beside it would show up. They
  // are sorted because directory iteration has no specified order.
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  auto before = listing();
  auto done = tessild({"inspect", "--config", config().string()});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(read_file(config()), config_text(kHermes, credentials(std::string(kPrefix) + "x")));

  // A serving process holds the lock: the report still comes.
  auto lock = platform::FileLock::try_lock(config().string() + ".lock");
  ASSERT_TRUE(lock);
  done = tessild({"inspect", "--config", config().string()});
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(nlohmann::json::parse(done.out)["paired"], true);
}

TEST_F(Reports, InspectReportsPathsThatAreNotUtf8AsText) {
  // The byte 0xFF occurs in no valid UTF-8, so the report must put U+FFFD in its place, both in
  // config_path and inside the error message.
  auto odd = dir_ / "conf\xff.toml";
  test::write_file(odd, "not toml [");
  auto done = tessild({"inspect", "--config", odd.string()});
  ASSERT_EQ(done.code, 0) << done.err;
  auto report = nlohmann::json::parse(done.out);  // throws on invalid UTF-8
  const std::string shown = (dir_ / "conf\uFFFD.toml").string();
  EXPECT_EQ(report["config_path"], shown);
  EXPECT_EQ(report["error"], "invalid config at " + shown);

  // A directory can be examined but not read.
  done = tessild({"inspect", "--config", bin().string()});
  report = nlohmann::json::parse(done.out);
  EXPECT_EQ(report["exists"], true);
  EXPECT_EQ(report["error"], "failed to read config at " + bin().string());
}

// A FIFO would block the read for ever, a device or a huge file would be
// read without end.
TEST_F(Reports, InspectOfWhatIsNoConfigFileReportsAReadFailureAtOnce) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  test::write_file(dir_ / "huge", "");
  // Extends the empty file to 2^34 bytes, 16 GiB, without writing any data.
  std::filesystem::resize_file(dir_ / "huge", std::uintmax_t{1} << 34);
  for (const std::filesystem::path& path :
       {dir_ / "fifo", std::filesystem::path("/dev/zero"), dir_ / "huge"}) {
    // Calls run directly because the fixture's helper takes no time bound. A read that hangs then
    // fails the assertion below instead of stalling the whole suite.
    auto done = run(tessild_program(), {"inspect", "--config", path.string()},
                    {.env = {"HOME=" + home().string(), "PATH=" + bin().string()},
                     .time_bound = std::chrono::seconds(20)});
    ASSERT_FALSE(done.timed_out) << path;
    EXPECT_EQ(done.code, 0) << path << done.err;
    EXPECT_EQ(done.out, "{\"config_path\":" + json_string(path.string()) +
                            ",\"exists\":true,\"error\":" +
                            json_string("failed to read config at " + path.string()) +
                            ",\"paired\":false}\n");
  }
}

// A long dotted key or header once overflowed the stack inside the TOML
// reader and ended the program.
TEST_F(Reports, InspectOfADeeplyNestedFileReportsAnInvalidConfig) {
  // Builds 50,001 one-letter parts joined by dots, used first as a key and then as a table header.
  std::string parts;
  for (int i = 0; i < 50000; ++i) parts += "a.";
  parts += "a";
  for (const std::string& text : {parts + " = 1\n", "[" + parts + "]\n"}) {
    auto done = inspect(text);
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(done.out,
              "{\"config_path\":" + json_string(config().string()) + ",\"exists\":true,\"error\":" +
                  json_string("invalid config at " + config().string()) + ",\"paired\":false}\n");
  }
}

TEST_F(Reports, DetectAgentsListsUsablePresetsInTableOrder) {
  auto none = tessild({"detect-agents"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "{\"agents\":[]}\n");

  // Installed in another order than the expected list: opencode comes first here and last in the
  // report.
  install({"opencode", "claude", "npm", "hermes", "codex", "openclaw"});
  // The %s marks the one value that changes between the two runs. Codex stays true in both,
  // because only the Claude Code adapter is put in place.
  const std::string listed =
      R"({"agents":[{"id":"hermes","name":"Hermes Agent","note":null,"needs_install":false},)"
      R"({"id":"claude-code","name":"Claude Code","note":"via npm ACP adapter","needs_install":%s},)"
      R"({"id":"codex","name":"Codex CLI","note":"via npm ACP adapter","needs_install":true},)"
      R"({"id":"openclaw","name":"OpenClaw","note":null,"needs_install":false},)"
      R"({"id":"opencode","name":"OpenCode","note":null,"needs_install":false}]})";
  auto with = [&](std::string_view v) {
    std::string s = listed;
    s.replace(s.find("%s"), 2, v);
    return s + "\n";
  };
  auto done = tessild({"detect-agents"});
  EXPECT_EQ(done.code, 0);
  EXPECT_EQ(done.out, with("true"));
  EXPECT_EQ(done.err, "");

  // Once the adapter's program is in place it needs no installation.
  test::write_program(home() / ".tessild" / "adapters" /
                      agent::npm_adapter_bin_path(agent::kClaudeCodeAdapter));
  EXPECT_EQ(tessild({"--config", "/ignored.toml", "detect-agents"}).out, with("false"));
}

TEST_F(Reports, DetectAgentsLeavesOutPresetsMissingSomething) {
  // The hermes preset is also found through hermes-acp alone, while claude and codex are dropped
  // because their adapters come from npm.
  install({"hermes-acp", "claude", "codex"});  // no npm
  auto done = tessild({"detect-agents"});
  EXPECT_EQ(
      done.out,
      R"({"agents":[{"id":"hermes","name":"Hermes Agent","note":null,"needs_install":false}]})"
      "\n");
  install({"npm"});
  done = tessild({"detect-agents"}, {"HOME=", "USERPROFILE="});  // no home: no adapters
  // Now npm is present but there is no home directory to hold adapters, so hermes is still the
  // only one listed.
  EXPECT_EQ(nlohmann::json::parse(done.out)["agents"].size(), 1u) << done.out;
}

// A script that reads the report must be able to tell that it got none.
TEST_F(Reports, AReportStandardOutputDidNotTakeIsAFailure) {
  install({"hermes"});
  test::write_file(config(), config_text(kHermes));
  struct Case {
    std::vector<std::string> args;
    // Writing to /dev/full fails with "no space left". The pipe case must end in a reported error
    // and exit code 1, not in death by SIGPIPE.
    bool full;  // else a pipe nobody reads
    std::string err;
  };
  const std::string full =
      "could not write the report to standard output: No space left on "
      "device (os error 28)\n";
  const std::vector<Case> cases = {
      {{"detect-agents"}, true, "tessild detect-agents: " + full},
      {{"inspect", "--config", config().string()}, true, "tessild inspect: " + full},
      {{"detect-agents"},
       false,
       "tessild detect-agents: could not write the report to standard output: Broken pipe (os "
       "error 32)\n"},
  };
  for (const auto& c : cases) {
    test::RunOptions options{.env = {"HOME=" + home().string(), "PATH=" + bin().string()}};
    if (c.full)
      options.stdout_file = "/dev/full";
    else
      options.stdout_closed = true;
    auto done = run(tessild_program(), c.args, options);
    EXPECT_EQ(done.code, 1) << c.args[0];
    EXPECT_EQ(done.err, c.err);
  }
}

}  // namespace
}  // namespace tessild::cli
