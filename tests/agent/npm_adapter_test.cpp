/*
 * Drives the npm install of an adapter with a fake npm in place of the real one, steered through
 * FAKE_NPM_* variables and leaving a log of its command line. The fixture narrows PATH to the
 * directory of that fake and puts the adapter under a scratch root, so a test sets its variables
 * first and then starts the install. Some tests await install_npm_adapter directly, others run it
 * as a task that can be joined or aborted. Success is judged by whether the launcher file exists
 * afterwards, not by npm's exit code alone.
 */
#include "agent/npm_adapter.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "agent/support.hpp"

namespace tessild::agent {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A fake npm on PATH and an adapter under a scratch adapters root.
class NpmInstallTest : public ::testing::Test {
 protected:
  NpmInstallTest() { bin_dir.link("npm", testing::FAKE_NPM); }

  std::expected<void, NpmInstallError> install() {
    return testing::run(io, install_npm_adapter(adapter));
  }

  // Declared before the members below, whose initialisers read these paths.
  TempDir bin_dir, root, scratch;
  NpmAdapter adapter{root.path / std::string(kCodexAdapter.package),
                     root.path / npm_adapter_bin_path(kCodexAdapter), kCodexAdapter.package};
  fs::path log = scratch.path / "npm.log";
  ScopedEnv secrets{"APP_SECRETS_JSON", std::nullopt};
  ScopedEnv path{"PATH", bin_dir.path.string()};
  ScopedEnv log_var{"FAKE_NPM_LOG", log.string()};
  boost::asio::io_context io;
};

TEST_F(NpmInstallTest, RunsNpmWithTheExactCommandLine) {
  ScopedEnv create("FAKE_NPM_CREATE", "1");
  EXPECT_FALSE(is_installed(adapter));
  ASSERT_TRUE(install());
  EXPECT_TRUE(is_installed(adapter));
  // The log holds one argument per line, so a changed flag, a different order or an extra argument
  // fails the comparison.
  EXPECT_EQ(read_file(log), "install\n--no-audit\n--no-fund\n--loglevel=error\n--prefix\n" +
                                adapter.prefix.string() +
                                "\n@agentclientprotocol/codex-acp@1.8.0\nstdin=null\n--\n");
}

TEST_F(NpmInstallTest, AnInstalledAdapterDoesNotRunNpm) {
  // The launcher file alone counts as installed; a missing log then shows that npm was not
  // started.
  root.file(fs::relative(adapter.bin, root.path).string());
  ASSERT_TRUE(install());
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(NpmInstallTest, FailureDetails) {
  const std::string package = "@agentclientprotocol/codex-acp@1.8.0";
  using Kind = NpmInstallError::Kind;
  struct Case {
    std::string exit_code;
    std::optional<std::string> stderr_text;
    Kind kind;
    std::string error;
  };
  // The error quotes the last line of stderr that is not blank: for "one", "two", "three", an
  // empty line and a line of spaces, that is "npm ERR! three". Exit code 0 without a launcher is
  // an error of its own kind, and the stderr text is then left out.
  Case cases[] = {
      {"1", std::nullopt, Kind::Failed, "npm install " + package + " failed: no output"},
      {"1", " \\n \\n", Kind::Failed, "npm install " + package + " failed: no output"},
      {"1", "npm ERR! one\\nnpm ERR! two\\r\\nnpm ERR! three\\n\\n  \\n", Kind::Failed,
       "npm install " + package + " failed: npm ERR! three"},
      // Form feeds and vertical tabs are trimmed too, from either end.
      {"1", "\f\v npm ERR! gone \t\v\f", Kind::Failed,
       "npm install " + package + " failed: npm ERR! gone"},
      {"0", "warn: nothing\\n", Kind::NoLauncher,
       "npm install " + package + " produced no " + adapter.bin.string()},
  };
  for (const auto& c : cases) {
    ScopedEnv code("FAKE_NPM_EXIT", c.exit_code);
    ScopedEnv text("FAKE_NPM_STDERR", c.stderr_text);
    auto result = install();
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error().kind(), c.kind) << c.error;
    EXPECT_EQ(result.error().what(), c.error);
  }
}

TEST_F(NpmInstallTest, MissingNpmCannotBeRun) {
  ScopedEnv no_npm("PATH", scratch.path.string());
  auto result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), NpmInstallError::Kind::NotRun);
  EXPECT_EQ(result.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(result.error().what(),
            "could not run npm to install @agentclientprotocol/codex-acp@1.8.0: No such file or "
            "directory (os error 2)");
}

TEST_F(NpmInstallTest, TaskGivesItsResult) {
  ScopedEnv create("FAKE_NPM_CREATE", "1");
  auto task = npm_install_task(io.get_executor(), adapter);
  while (!task.is_finished()) io.run_one();
  // Two layers come back: the outer one tells whether the task ran to its end, the inner one is
  // the install's own result.
  auto result = testing::run(io, task.join());
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
}

TEST_F(NpmInstallTest, AbortingTheTaskKillsNpm) {
  auto pid_file = scratch.path / "npm.pid";
  ScopedEnv sleep("FAKE_NPM_SLEEP_MS", "20000");
  ScopedEnv pid_var("FAKE_NPM_PIDFILE", pid_file.string());
  auto task = npm_install_task(io.get_executor(), adapter);
  // Waits up to five seconds (500 rounds of 10 ms) for npm to start, because aborting earlier
  // would leave no process to check.
  for (int i = 0; i < 500 && !fs::exists(pid_file); ++i) {
    io.run_for(std::chrono::milliseconds(10));
  }
  pid_t npm = fakes::read_pid(pid_file);
  ASSERT_GT(npm, 0);
  task.abort();
  io.run_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(fakes::dies_soon(npm));
  EXPECT_TRUE(task.is_finished());
  auto result = testing::run(io, task.join());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_aborted());
}

TEST(NpmAdapterCommand, SetsTheVariableAndKeepsTheRest) {
  auto launch = npm_adapter_command({"launcher", {"a"}, {{"CODEX_PATH", "old"}, {"X", "1"}}},
                                    "CODEX_PATH", "/usr/bin/codex");
  EXPECT_EQ(launch,
            (config::Harness{"launcher", {"a"}, {{"CODEX_PATH", "/usr/bin/codex"}, {"X", "1"}}}));
}

}  // namespace
}  // namespace tessild::agent
