#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/process_probe.hpp"

namespace tessild::platform {
namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

ChildProcess sh(const std::string& script, SpawnOptions options = {}) {
  options.program = "/bin/sh";
  options.args = {"-c", script};
  auto child = spawn_process(options);
  EXPECT_TRUE(child) << child.error().message();
  return std::move(*child);
}

using fakes::alive;
using fakes::dies_soon;
using fakes::read_pid;
using fakes::TempDir;

TEST(SpawnProcess, PipesArgumentsWorkingDirAndEnvironmentOverlay) {
  TempDir dir;
  ::setenv("TESSILD_TEST_KEPT", "kept", 1);
  ::setenv("TESSILD_TEST_REPLACED", "old", 1);
  SpawnOptions options;
  options.working_dir = dir.path;
  options.env = {{"TESSILD_TEST_REPLACED", "new"}, {"TESSILD_TEST_ADDED", "added"}};
  auto child =
      sh("read line; echo \"$line|$(pwd)|$TESSILD_TEST_KEPT|$TESSILD_TEST_REPLACED|"
         "$TESSILD_TEST_ADDED\"; echo oops >&2",
         options);
  auto in = child.take_stdin();
  ASSERT_EQ(::write(in.get(), "hi\n", 3), 3);
  in.reset();
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  EXPECT_EQ(read_all(out.get()),
            "hi|" + std::filesystem::canonical(dir.path).string() + "|kept|new|added\n");
  EXPECT_EQ(read_all(err.get()), "oops\n");
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

TEST(SpawnProcess, StartFailuresAreReported) {
  TempDir dir;
  struct Case {
    SpawnOptions options;
    std::errc expected;
  };
  Case cases[] = {
      {{.program = dir.path / "missing"}, std::errc::no_such_file_or_directory},
      {{.program = "sh"}, std::errc::no_such_file_or_directory},  // bare names are the caller's
      {{.program = dir.path}, std::errc::permission_denied},
      {{.program = "/bin/sh", .working_dir = dir.path / "nope"},
       std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    auto child = spawn_process(c.options);
    ASSERT_FALSE(child) << c.options.program;
    EXPECT_TRUE(child.error() == c.expected)
        << c.options.program << ": " << child.error().message();
  }
}

TEST(SpawnProcess, NullStdinReadsNothing) {
  SpawnOptions options;
  options.stdin_mode = Stdio::Null;
  auto child = sh("cat; echo end", options);
  EXPECT_FALSE(child.take_stdin());
  auto out = child.take_stdout();
  EXPECT_EQ(read_all(out.get()), "end\n");
}

TEST(SpawnProcess, ExitStatusesAndTheirTexts) {
  struct Case {
    std::string script;
    ExitStatus status;
    std::string text;
  };
  Case cases[] = {
      {"exit 0", ExitStatus::exited(0), "exit code: 0"},
      {"exit 2", ExitStatus::exited(2), "exit code: 2"},
      {"kill -TERM $$", ExitStatus::signaled(SIGTERM), "signal: 15 (SIGTERM)"},
  };
  for (const auto& c : cases) {
    auto child = sh(c.script);
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.status) << c.script;
    EXPECT_EQ(status->text(), c.text);
  }
  EXPECT_EQ(ExitStatus::exited(3221225477u).text(), "exit code: 0xc0000005");
}

TEST(SpawnProcess, OurGroupKillReportsExitCodeOne) {
  auto child = sh("sleep 30");
  auto before = child.try_wait();
  ASSERT_TRUE(before);
  EXPECT_FALSE(*before);
  child.kill_group();
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exited(1));
  EXPECT_EQ(status->text(), "exit code: 1");
}

TEST(SpawnProcess, GrandchildDiesWithTheGroupOnReleaseAndOnKill) {
  for (bool kill_first : {false, true}) {
    TempDir dir;
    auto file = dir.path / "pid";
    pid_t grandchild;
    {
      auto child = sh("sleep 30 & echo $! > " + file.string() + "; wait");
      grandchild = read_pid(file);
      ASSERT_GT(grandchild, 0);
      EXPECT_TRUE(alive(grandchild));
      if (kill_first) {
        child.kill_group();
        EXPECT_TRUE(dies_soon(grandchild));
      }
    }
    EXPECT_TRUE(dies_soon(grandchild)) << kill_first;
  }
}

TEST(SpawnProcess, ReleaseReapsTheLeaderEvenAfterItExited) {
  pid_t pid;
  {
    auto child = sh("exit 0");
    pid = child.pid();
    ASSERT_TRUE(child.wait());
    // Exited but kept as a zombie until release, so its group id stays ours.
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(SpawnProcess, ExitDescriptorBecomesReadableAtExit) {
  auto child = sh("read x; exit 0");
  ASSERT_GE(child.exit_fd(), 0);
  auto in = child.take_stdin();
  in.reset();
  fd_set set;
  FD_ZERO(&set);
  FD_SET(child.exit_fd(), &set);
  timeval limit{5, 0};
  EXPECT_EQ(::select(child.exit_fd() + 1, &set, nullptr, nullptr, &limit), 1);
  auto status = child.try_wait();
  ASSERT_TRUE(status && *status);
  EXPECT_TRUE((*status)->success());
}

TEST(SpawnProcess, DescriptorsWithoutCloseOnExecAreNotInherited) {
  TempDir dir;
  auto lock_path = dir.path / "held.lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);  // no O_CLOEXEC on purpose
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  auto child = sh("sleep 30");
  ::close(lock_fd);
  // Were the descriptor inherited, the child would still hold the lock.
  int again = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
  ::close(again);
  child.kill_group();
}

TEST(SpawnProcess, WriteToADeadChildIsAnErrorNotADeath) {
  auto child = sh("exec 0<&-; exit 0");
  ASSERT_TRUE(child.wait());
  auto in = child.take_stdin();
  EXPECT_EQ(::write(in.get(), "x\n", 2), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(SpawnProcess, ChildStartsWithDefaultSignalHandling) {
  // SIGPIPE is ignored here; the child must not inherit that.
  ignore_sigpipe();
  // With SIGPIPE ignored, yes would complain of a broken pipe.
  auto child = sh("yes | head -c 1 >/dev/null");
  auto err = child.take_stderr();
  EXPECT_EQ(read_all(err.get()), "");
}

TEST(SpawnProcessDeathTest, AnInheritedIgnoredSigchldDoesNotLoseTheStatus) {
  // A fresh process, so the signal set-up runs again under an ignored SIGCHLD.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::signal(SIGCHLD, SIG_IGN);
        auto child = sh("exit 3");
        auto status = child.wait();
        std::_Exit(status && *status == ExitStatus::exited(3) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StandardStreamsDeathTest, ClosedOnesGetTheNullDeviceAndOpenOnesStay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // 1 stays open (the death test reads 2); 0 and 2 are closed.
        const int kept = ::dup(STDOUT_FILENO);
        ::close(STDIN_FILENO);
        ::close(STDERR_FILENO);
        open_missing_standard_streams();
        auto target = [](int fd) {
          return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
        };
        const bool in_null = target(STDIN_FILENO) == "/dev/null" &&
                             (::fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) == O_RDONLY;
        const bool err_null = target(STDERR_FILENO) == "/dev/null" &&
                              (::fcntl(STDERR_FILENO, F_GETFL) & O_ACCMODE) == O_WRONLY;
        const bool out_kept = target(STDOUT_FILENO) == target(kept);
        std::_Exit(in_null && err_null && out_kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessild::platform
