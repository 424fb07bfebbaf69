/*
 * Tests starting a program with start_inheriting, collecting its end with wait_for_exit, and
 * finding the running program's own path. Most cases hand a short script to /bin/sh through
 * run_shell and compare the exit code or signal. Signal actions belong to the whole process, so
 * the tests also check what these calls leave set here.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/exec_core.hpp"
#include "platform/os_error.hpp"
#include "platform/self_exe.hpp"

namespace tessild::platform {
namespace {

// Gives exit code 255 when the start or the wait fails. The EXPECT has already failed the test by
// then, so this cannot pass for a script's real "exit 255".
ExitStatus run_shell(const std::string& script) {
  std::vector<std::string> args = {"-c", script};
  auto pid = start_inheriting("/bin/sh", args);
  EXPECT_TRUE(pid) << pid.error().message();
  if (!pid) return ExitStatus::exited(255);
  auto ended = wait_for_exit(*pid);
  EXPECT_TRUE(ended) << ended.error().message();
  return ended.value_or(ExitStatus::exited(255));
}

TEST(LauncherExecCore, ExitCodeOrSignal) {
  const std::vector<std::pair<std::string, ExitStatus>> cases = {
      {"exit 0", ExitStatus::exited(0)},
      {"exit 5", ExitStatus::exited(5)},
      {"exit 255", ExitStatus::exited(255)},
      {"kill -TERM $$", ExitStatus::signaled(SIGTERM)},
      {"kill -KILL $$", ExitStatus::signaled(SIGKILL)},
  };
  for (const auto& [script, status] : cases) EXPECT_EQ(run_shell(script), status) << script;
}

TEST(LauncherExecCore, AnIgnoredSigchldDoesNotLoseTheStatus) {
  // While SIGCHLD is ignored the kernel discards the status of ended children and waiting gives
  // ECHILD. The run therefore has to put the default action back, as checked below.
  std::signal(SIGCHLD, SIG_IGN);
  EXPECT_EQ(run_shell("exit 5"), ExitStatus::exited(5));
  struct sigaction current {};
  sigaction(SIGCHLD, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
  std::signal(SIGCHLD, SIG_DFL);
}

// With -c, sh takes the word after the script as $0, so "sh" is not counted and $# is 3.
TEST(LauncherExecCore, PassesArgumentsUnchanged) {
  // The script fails unless every argument arrives as one word, unchanged.
  std::vector<std::string> args = {
      "-c", R"([ "$#" = 3 ] && [ "$1" = "two words" ] && [ -z "$2" ] && [ "$3" = '$HOME;*' ])",
      "sh", "two words",
      "",   "$HOME;*"};
  auto pid = start_inheriting("/bin/sh", args);
  ASSERT_TRUE(pid);
  EXPECT_EQ(wait_for_exit(*pid), ExitStatus::exited(0));
}

TEST(LauncherExecCore, StartFailureCarriesTheSystemError) {
  std::vector<std::string> none;
  auto pid = start_inheriting("/nonexistent/tessild-core", none);
  ASSERT_FALSE(pid);
  EXPECT_EQ(os_error_text(pid.error()), "No such file or directory (os error 2)");
}

TEST(LauncherExecCore, WaitingForNoChildFails) {
  // The number is not a child of this process, so the wait fails whether or not such a process
  // exists.
  auto ended = wait_for_exit(999999);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().value(), ECHILD);
}

// Caught here, so exec gives the child the default actions; an inherited
// SIG_IGN or mask would let the shell reach "exit 0".
TEST(LauncherExecCore, SignalsAreCaughtHereAndDefaultInTheChild) {
  EXPECT_EQ(run_shell("kill -INT $$; exit 0"), ExitStatus::signaled(SIGINT));
  EXPECT_EQ(run_shell("kill -TERM $$; exit 0"), ExitStatus::signaled(SIGTERM));
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current {};
    sigaction(s, nullptr, &current);
    EXPECT_NE(current.sa_handler, SIG_IGN) << s;
    EXPECT_NE(current.sa_handler, SIG_DFL) << s;
  }
}

TEST(LauncherSelfExe, IsThisTestProgram) {
  auto exe = self_exe_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  // Tied to the name of the test executable: renaming that target breaks this line.
  EXPECT_EQ(exe->filename(), "platform_tests");
}

}  // namespace
}  // namespace tessild::platform
