#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/exec_core.hpp"
#include "platform/os_error.hpp"
#include "platform/self_exe.hpp"

namespace tessild::platform {
namespace {

int run_shell(const std::string& script) {
  std::vector<std::string> args = {"-c", script};
  auto pid = start_inheriting("/bin/sh", args);
  EXPECT_TRUE(pid) << pid.error().message();
  if (!pid) return -1;
  auto code = wait_exit_code(*pid);
  EXPECT_TRUE(code) << code.error().message();
  return code.value_or(-1);
}

TEST(LauncherExecCore, ExitCodeOrSignalStatus) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"exit 0", 0},
      {"exit 5", 5},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& [script, status] : cases) EXPECT_EQ(run_shell(script), status) << script;
}

TEST(LauncherExecCore, AnIgnoredSigchldDoesNotLoseTheStatus) {
  std::signal(SIGCHLD, SIG_IGN);
  EXPECT_EQ(run_shell("exit 5"), 5);
  struct sigaction current {};
  sigaction(SIGCHLD, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
  std::signal(SIGCHLD, SIG_DFL);
}

TEST(LauncherExecCore, PassesArgumentsUnchanged) {
  // The script fails unless every argument arrives as one word, unchanged.
  std::vector<std::string> args = {
      "-c", R"([ "$#" = 3 ] && [ "$1" = "two words" ] && [ -z "$2" ] && [ "$3" = '$HOME;*' ])",
      "sh", "two words",
      "",   "$HOME;*"};
  auto pid = start_inheriting("/bin/sh", args);
  ASSERT_TRUE(pid);
  EXPECT_EQ(wait_exit_code(*pid), 0);
}

TEST(LauncherExecCore, StartFailureCarriesTheSystemError) {
  std::vector<std::string> none;
  auto pid = start_inheriting("/nonexistent/tessild-core", none);
  ASSERT_FALSE(pid);
  EXPECT_EQ(os_error_text(pid.error()), "No such file or directory (os error 2)");
}

TEST(LauncherExecCore, WaitingForNoChildFails) {
  auto code = wait_exit_code(999999);
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().value(), ECHILD);
}

TEST(LauncherExecCore, InterruptsAreCaughtHereAndDefaultInTheChild) {
  ignore_interrupts();
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  EXPECT_NE(current.sa_handler, SIG_IGN);
  EXPECT_NE(current.sa_handler, SIG_DFL);
  // Survives its own Ctrl-C...
  std::raise(SIGINT);
  // ...while a child still dies of it; an inherited SIG_IGN would let the
  // shell reach "exit 0".
  EXPECT_EQ(run_shell("kill -INT $$; exit 0"), 128 + SIGINT);
}

TEST(LauncherSelfExe, IsThisTestProgram) {
  auto exe = self_exe_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "platform_tests");
}

}  // namespace
}  // namespace tessild::platform
