/*
 * Checks the steps of service mode's start-up and its final wait, one function at a time. Agent
 * detection gets a made-up set of programs, and the tests that write a config work in a temporary
 * directory, so results do not hang on what the machine has installed. The setup tests look at the
 * returned sentence and also at which files and directories exist afterwards, since a refused call
 * may already have made some. The last tests drive the wait for shutdown on a virtual clock, with
 * a pipe in place of standard input.
 */
#include "cli/service_mode.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/async_support.hpp"
#include "cli/support.hpp"
#include "config/load.hpp"
#include "platform/process.hpp"
#include "support/scoped_env.hpp"

namespace tessild::cli {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;
using test_support::ScopedEnv;

// Each named program counts as found under /bin. The second argument stays empty, which leaves the
// environment without a home directory.
agent::DetectionEnvironment with_programs(std::vector<std::string> programs) {
  std::map<std::string, fs::path, std::less<>> found;
  for (auto& p : programs) found.emplace(p, "/bin/" + p);
  return agent::DetectionEnvironment(std::move(found), std::nullopt);
}

TEST(ServiceLogging, ColourUnlessNoColorHoldsAValue) {
  EXPECT_TRUE(service_log_colour(nullptr));
  EXPECT_TRUE(service_log_colour(""));
  EXPECT_FALSE(service_log_colour("1"));
  // What counts is that a value is there, not what it says: 0 turns colour off just as 1 does.
  EXPECT_FALSE(service_log_colour("0"));
}

TEST(ServiceConfigPath, OptionThenHomeThenFailure) {
  {
    ScopedEnv home("HOME", "/home/op");
    // The option wins over HOME and comes back as given, still relative.
    EXPECT_EQ(service_config_path(Service{.config = "rel/c.toml"}).value(), "rel/c.toml");
    EXPECT_EQ(service_config_path(Service{}).value(), "/home/op/.tessild/tessild.toml");
  }
  // An empty HOME counts as none. USERPROFILE is removed too, or it could supply the path on a
  // machine that has it set.
  ScopedEnv home("HOME", "");
  ScopedEnv profile("USERPROFILE", std::nullopt);
  auto none = service_config_path(Service{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().sentence(),
            "no config path: pass --config or set HOME (USERPROFILE on Windows)");
}

TEST(FindInstalledAgent, ExactIdOfADetectedPreset) {
  // Both trovik and claude are present, yet trovik-claude is refused below, and so is Hermes,
  // which differs from a found id only in case.
  const auto env = with_programs({"hermes", "opencode", "claude", "trovik"});
  struct Case {
    std::string id;
    std::optional<std::string> command;  // none: refused
  };
  const Case cases[] = {
      {"hermes", "hermes"},
      {"opencode", "opencode"},
      {"Hermes", std::nullopt},
      {"openclaw", std::nullopt},     // not on PATH
      {"claude-code", std::nullopt},  // no npm, no home
      {"trovik-claude", std::nullopt},
      {"custom", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_installed_agent(c.id, env);
    if (c.command) {
      ASSERT_TRUE(found) << c.id;
      EXPECT_EQ(found->command, *c.command);
      // The kind found must map back to the id asked for, so a preset cannot answer to another's
      // id.
      EXPECT_EQ(agent::agent_kind_id(found->kind), c.id);
    } else {
      ASSERT_FALSE(found) << c.id;
      EXPECT_EQ(found.error().sentence(), "agent `" + c.id +
                                              "` is not installed on this machine; run `tessild "
                                              "detect-agents`");
    }
  }
}

// The two comments and the [trovik] table are there to show what an edit keeps: the tests compare
// the file with this text.
const std::string existing =
    "# kept\n[harness]\ncommand = \"trovik\"\nargs = [\"trovik-acp\"]\n\n"
    "[workspace]\npath = \"/w\" # mine\n\n[trovik]\nmodel = \"m\"\nstorage_path = \"/s\"\n";

// Runs apply_setup_options on a config path whose parent directory does not exist yet. A test that
// needs an existing file makes that directory itself.
class SetupOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    // A relative workspace is created under the working directory, so this keeps it inside the
    // temporary one. TearDown goes back before that directory is removed.
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  Status setup(Service service) { return apply_setup_options(path_, service, env_); }
  // Success becomes "", so one string comparison covers both outcomes and prints the refusal when
  // it fails.
  static std::string top(const Status& s) { return s ? "" : s.error().sentence(); }

  TempDir dir_;
  fs::path old_cwd_;
  fs::path path_ = dir_ / "conf" / "tessild.toml";
  agent::DetectionEnvironment env_ = with_programs({"hermes"});
};

TEST_F(SetupOptions, NothingToCreateFrom) {
  EXPECT_EQ(top(setup({})),
            "no config at " + path_.string() + "; pass --agent and --workspace to create one");
  EXPECT_FALSE(fs::exists(path_.parent_path()));

  auto unknown = setup({.agent = "custom", .workspace = dir_ / "ws"});
  EXPECT_EQ(top(unknown),
            "agent `custom` is not installed on this machine; run `tessild detect-agents`");
  // The agent is checked before anything is created: a refused id leaves neither the workspace nor
  // the config's directory.
  EXPECT_FALSE(fs::exists(dir_ / "ws"));
  EXPECT_FALSE(fs::exists(path_.parent_path()));
}

TEST_F(SetupOptions, NewConfigNeedsBothOptions) {
  EXPECT_EQ(top(setup({.workspace = dir_ / "ws" / "deep"})), "creating a config needs --agent");
  // A missing agent is noticed later than an unknown one: by then the workspace, nested levels
  // included, and the config's directory have been made, but not the file.
  EXPECT_TRUE(fs::is_directory(dir_ / "ws" / "deep"));
  EXPECT_TRUE(fs::is_directory(path_.parent_path()));
  EXPECT_EQ(top(setup({.agent = "hermes"})), "creating a config needs --workspace");
  EXPECT_FALSE(fs::exists(path_));

  ASSERT_EQ(top(setup({.agent = "hermes", .workspace = dir_ / "ws"})), "");
  // The new directory is for its owner alone, mode 0700; the mask drops the bits beyond the nine
  // permission bits.
  EXPECT_EQ(fs::status(path_.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  auto loaded = config::load_config(path_);
  ASSERT_TRUE(loaded) << loaded.error().what();
  EXPECT_EQ(loaded->harness.command, "hermes");
  // The caller named only the agent; its arguments come from the preset.
  EXPECT_EQ(loaded->harness.args, std::vector<std::string>{"acp"});
  EXPECT_EQ(loaded->workspace.path, dir_ / "ws");
}

TEST_F(SetupOptions, ExistingFileWithoutOptionsIsNotWritten) {
  fs::create_directories(path_.parent_path());
  write_file(path_, existing);
  ASSERT_EQ(top(setup({})), "");
  // Compared byte for byte, so even a rewrite that changed only the layout would fail.
  EXPECT_EQ(read_file(path_), existing);
}

TEST_F(SetupOptions, ExistingFileChangesOnlyWhatIsGiven) {
  fs::create_directories(path_.parent_path());
  write_file(path_, existing);
  const fs::path ws = dir_ / "new ws";
  ASSERT_EQ(top(setup({.workspace = ws})), "");
  EXPECT_TRUE(fs::is_directory(ws));
  std::string expected = existing;
  // Replaces the 4 characters "/w" with their quotes. All else must match, down to the comment
  // that follows the value on its line.
  expected.replace(expected.find("\"/w\""), 4, "\"" + ws.string() + "\"");
  EXPECT_EQ(read_file(path_), expected);

  // Other arguments than before: the trovik model goes, the storage stays.
  ASSERT_EQ(top(setup({.agent = "hermes"})), "");
  auto loaded = config::load_config(path_);
  ASSERT_TRUE(loaded) << loaded.error().what();
  EXPECT_EQ(loaded->harness.command, "hermes");
  EXPECT_EQ(loaded->workspace.path, ws);
  EXPECT_EQ(loaded->trovik.model, std::nullopt);
  EXPECT_EQ(loaded->trovik.storage_path, fs::path("/s"));
  EXPECT_TRUE(read_file(path_).starts_with("# kept\n"));
}

TEST_F(SetupOptions, WorkspaceRefusalsLeaveTheFile) {
  fs::create_directories(path_.parent_path());
  write_file(path_, existing);
  write_file(dir_ / "plain", "x");
  struct Case {
    fs::path workspace;
    std::string refusal;
  };
  // The last case cannot be created because its parent is a plain file. That gives another
  // sentence than a path that exists but is no directory.
  const Case cases[] = {
      // Made in the working directory first, then refused by the rule.
      {"rel", "Workspace must be an absolute path"},
      {dir_ / "plain", "Workspace must be an existing directory"},
      {dir_ / "plain" / "sub",
       "could not create the workspace at " + (dir_ / "plain" / "sub").string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(top(setup({.workspace = c.workspace})), c.refusal) << c.workspace;
    EXPECT_EQ(read_file(path_), existing) << c.workspace;
  }
  // Shows that the refusal came after the directory was made, here under the fixture's working
  // directory.
  EXPECT_TRUE(fs::is_directory(dir_ / "rel"));
}

TEST(ServiceConfigEvent, PairedOnlyWithATokenOfTheServiceForm) {
  const std::string prefix = TESSILD_TEST_TOKEN_PREFIX;
  const auto id = *json::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  struct Case {
    std::optional<std::string> token;
    bool paired;
  };
  // The prefix must stand at the start and have at least one character after it: the bare prefix
  // does not count as paired, prefix + "x" does.
  const Case cases[] = {
      {std::nullopt, false},
      {prefix, false},
      {prefix + "x", true},
      {"x" + prefix, false},
  };
  for (const auto& c : cases) {
    config::Config loaded;
    loaded.workspace.path = "/w";
    loaded.tessil.web_url = "http://web/";
    if (c.token) loaded.credentials = config::HarnessCredentials{id, *c.token};
    auto event = service_config_event("c.toml", loaded, std::nullopt);
    EXPECT_EQ(event.paired, c.paired) << c.token.value_or("(none)");
    EXPECT_EQ(event.path, "c.toml");
    EXPECT_EQ(event.workspace, "/w");
    EXPECT_EQ(event.web_url, "http://web/");
    EXPECT_EQ(event.agent, std::nullopt);
  }
  config::Config loaded;
  loaded.harness = {"hermes", {"acp"}, {}};
  auto detected = agent::detect_configured_agent(loaded.harness, with_programs({"hermes"}));
  ASSERT_TRUE(detected);
  // With a detected agent the event carries its id and its display name; in the cases above there
  // was none.
  EXPECT_EQ(service_config_event("c.toml", loaded, detected).agent,
            (AgentIdentity{"hermes", "Hermes Agent"}));
}

TEST(PairingPollDeadline, AtLeastOneSecondAndNeverWrapping) {
  using namespace std::chrono;
  using tp = async::Clock::time_point;
  const tp start = tp{} + hours(1);
  const std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    tp now;
    std::uint64_t interval;
    tp due;
  };
  // An interval of 0 is raised to one second, and a whole day is not shortened. 2^40 seconds is
  // about 1.1e21 ns, more than a signed 64-bit count holds, so the deadline becomes the latest
  // time point instead of wrapping into the past. The last case has only two seconds left for
  // five.
  const Case cases[] = {
      {start, 0, start + seconds(1)},
      {start, 1, start + seconds(1)},
      {start, 3, start + seconds(3)},
      {start, 86400, start + hours(24)},
      {start, max64, tp::max()},
      {start, std::uint64_t{1} << 40, tp::max()},
      {tp::max() - seconds(2), 5, tp::max()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pairing_poll_deadline(c.now, c.interval), c.due) << c.interval;
}

// The read end of the pipe plays standard input, and closing the write end gives it end of file.
// ShutdownSignal gets only the descriptor number, so the fixture must keep the pipe open for as
// long as the signal lives.
class ServingWait : public ::testing::Test {
 protected:
  void SetUp() override {
    std::array<int, 2> fds{};
    ASSERT_EQ(::pipe2(fds.data(), O_CLOEXEC), 0);
    input_ = platform::UniqueFd(fds[0]);
    writer_ = platform::UniqueFd(fds[1]);
  }

  async::testing::VirtualTime time_;
  platform::UniqueFd input_, writer_;
};

TEST_F(ServingWait, TheCoreIsLookedAtEveryFiveSeconds) {
  platform::ShutdownSignal signal(time_.ctx.get_executor(), input_.get());
  const auto start = time_.clock.now();
  std::vector<async::Clock::duration> looks;
  time_.run([&]() -> boost::asio::awaitable<void> {
    auto finished = [&] {
      looks.push_back(time_.clock.now() - start);
      // Ends the wait at the third look, so the times are 5, 10 and 15 seconds; there is no look
      // at 0.
      return looks.size() == 3;
    };
    auto end = co_await wait_for_shutdown_or_core_exit(signal, finished, time_.clock);
    EXPECT_EQ(end, ServingEnd::CoreEnded);
  });
  using std::chrono::seconds;
  EXPECT_EQ(looks, (std::vector<async::Clock::duration>{seconds(5), seconds(10), seconds(15)}));
}

TEST_F(ServingWait, TheSignalEndsTheWait) {
  platform::ShutdownSignal signal(time_.ctx.get_executor(), input_.get());
  int looks = 0;
  time_.run([&]() -> boost::asio::awaitable<void> {
    auto finished = [&] {
      if (++looks == 2) writer_.reset();  // the embedding application closes stdin
      // The core never reports its end here, so only the closed input can finish the wait.
      return false;
    };
    auto end = co_await wait_for_shutdown_or_core_exit(signal, finished, time_.clock);
    EXPECT_EQ(end, ServingEnd::StopRequested);
  });
  // A lower bound, because another look may happen before the end of file is noticed.
  EXPECT_GE(looks, 2);
}

}  // namespace
}  // namespace tessild::cli
