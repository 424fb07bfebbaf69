/*
 * Tests spawn_process and the ChildProcess handle it returns: pipes, start errors, statuses and,
 * above all, that what a program leaves behind ends with its handle. A guard process stands
 * between this process and the program. A scripted fake agent starts descendants that stay in its
 * group or leave it, each recording its pid in a file, and the tests then probe those pids around
 * the wait, the kill and the release. Tests that ignore SIGCHLD, deny subreapers or close standard
 * streams run as death tests, since they would disturb the rest of the process.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/no_subreapers.hpp"
#include "fakes/process_probe.hpp"

namespace tessild::platform {
namespace {

// Collects until end of file or an error. End of file comes only when every copy of the write end
// is closed, so a descendant that still holds the pipe keeps this waiting.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Takes the options by value and overwrites only the program and its arguments; the working
// directory, environment and stream modes stay the caller's.
ChildProcess sh(const std::string& script, SpawnOptions options = {}) {
  options.program = "/bin/sh";
  options.args = {"-c", script};
  auto child = spawn_process(options);
  EXPECT_TRUE(child) << child.error().message();
  return std::move(*child);
}

using fakes::alive;
using fakes::alive_after;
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
  // The temporary directory may be reached through a link, so the expected text uses its resolved
  // path.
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
  // Executing a directory fails with a permission error, not a missing file. The last row has a
  // program that exists, so its error can only come from the working directory.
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
  // No pipe is made for a null stdin, so there is nothing to take.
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
  // 3221225477 is 0xc0000005. So large a code is written in hexadecimal while small ones stay
  // decimal, and it is tested on the text alone because no script here could exit with it.
  EXPECT_EQ(ExitStatus::exited(3221225477u).text(), "exit code: 0xc0000005");
}

TEST(SpawnProcess, OurGroupKillReportsExitCodeOne) {
  auto child = sh("sleep 30");
  // Two layers: the call itself succeeded, and the inner value is empty because the program is
  // still running.
  auto before = child.try_wait();
  ASSERT_TRUE(before);
  EXPECT_FALSE(*before);
  child.kill_all();
  auto status = child.wait();
  ASSERT_TRUE(status);
  // A kill of our own is reported as exit code 1, while a signal from anywhere else stays a
  // signal.
  EXPECT_EQ(*status, ExitStatus::exited(1));
  EXPECT_EQ(status->text(), "exit code: 1");
}

TEST(SpawnProcess, GrandchildDiesWithTheGroupOnReleaseAndOnKill) {
  for (bool kill_first : {false, true}) {
    TempDir dir;
    auto file = dir.path / "pid";
    pid_t grandchild;
    {
      // $! is the pid of the background sleep, and the final wait keeps the shell itself running.
      auto child = sh("sleep 30 & echo $! > " + file.string() + "; wait");
      grandchild = read_pid(file);
      ASSERT_GT(grandchild, 0);
      EXPECT_TRUE(alive(grandchild));
      if (kill_first) {
        child.kill_all();
        EXPECT_TRUE(dies_soon(grandchild));
      }
    }
    // Without the kill, leaving the scope above is the only thing that can have ended the
    // grandchild.
    EXPECT_TRUE(dies_soon(grandchild)) << kill_first;
  }
}

// Signal 0 delivers nothing and only asks whether the pid exists. A zombie still counts, so the
// probe succeeds until the handle is released and fails after it.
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
  // Closing the pipe gives the script's read an end of file, and the shell goes on to exit.
  in.reset();
  fd_set set;
  FD_ZERO(&set);
  FD_SET(child.exit_fd(), &set);
  timeval limit{5, 0};
  EXPECT_EQ(::select(child.exit_fd() + 1, &set, nullptr, nullptr, &limit), 1);
  auto status = child.try_wait();
  // The descriptor was readable, so the status must be there without waiting.
  ASSERT_TRUE(status && *status);
  EXPECT_TRUE((*status)->success());
}

TEST(SpawnProcess, DescriptorsWithoutCloseOnExecAreNotInherited) {
  TempDir dir;
  auto lock_path = dir.path / "held.lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);  // no O_CLOEXEC on purpose
  ASSERT_GE(lock_fd, 0);
  // A flock lock belongs to the open file description, which inherited descriptors share. It is
  // freed only when the last copy is closed.
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  auto child = sh("sleep 30");
  ::close(lock_fd);
  // Were the descriptor inherited, the child would still hold the lock.
  int again = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
  ::close(again);
  child.kill_all();
}

TEST(SpawnProcess, WriteToADeadChildIsAnErrorNotADeath) {
  auto child = sh("exec 0<&-; exit 0");
  // Once the shell has ended nothing has the read end open, so the write below cannot slip into
  // the pipe's buffer and succeed.
  ASSERT_TRUE(child.wait());
  auto in = child.take_stdin();
  EXPECT_EQ(::write(in.get(), "x\n", 2), -1);
  // The error can be seen only because SIGPIPE does not take its default action here, which would
  // end the test program.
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

// The three ways a descendant can leave a child's group: a child in the group,
// one in a session of its own, a daemon by a double fork. Each writes its pid
// to a file of `dir`; the fake agent goes on once they are written.
std::vector<std::string> leaving_descendants(const TempDir& dir) {
  // Pairs of an action and the file for its pid. Callers append what the agent does last, such as
  // sleeping or exiting.
  return {"grandchild", (dir.path / "group").string(), "escape", (dir.path / "session").string(),
          "daemon",     (dir.path / "daemon").string()};
}

std::vector<pid_t> descendant_pids(const TempDir& dir) {
  std::vector<pid_t> pids;
  // The order is fixed: group, session, daemon.
  for (const char* name : {"group", "session", "daemon"}) pids.push_back(read_pid(dir.path / name));
  return pids;
}

ChildProcess fake_agent(std::vector<std::string> script) {
  SpawnOptions options{.program = TESSILD_FAKE_AGENT, .args = std::move(script)};
  auto child = spawn_process(options);
  EXPECT_TRUE(child) << child.error().message();
  return std::move(*child);
}

// Released, or killed as a kill-on-close job is terminated (which ends
// them before the release), whether the program ended first or not.
TEST(SpawnProcess, ReleaseOrOurKillEndsEveryDescendantWhereverItWent) {
  using namespace std::chrono_literals;
  for (bool killed : {false, true}) {
    for (bool exited_first : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "killed " << killed << ", exited first " << exited_first);
      TempDir dir;
      auto script = leaving_descendants(dir);
      // A sleep of 0 lets the agent end by itself, while 30000 keeps it running until it is killed
      // or released.
      script.insert(script.end(), {"sleep", exited_first ? "0" : "30000"});
      std::vector<pid_t> pids;
      {
        auto child = fake_agent(script);
        pids = descendant_pids(dir);
        if (exited_first) {
          auto status = child.wait();
          ASSERT_TRUE(status);
          EXPECT_EQ(*status, ExitStatus::exited(0));
        }
        // Nothing of them ends before the release or the kill.
        EXPECT_TRUE(alive_after(pids, 0ms).size() == 3u);
        if (killed) {
          // Added only after the check above, which expects exactly the three descendants.
          pids.push_back(child.pid());
          child.kill_all();
          auto status = child.wait();
          ASSERT_TRUE(status);
          // Its own end when that came first.
          EXPECT_EQ(*status, ExitStatus::exited(exited_first ? 0 : 1));
          // The list now holds the leader too, which is still an unreaped zombie, so alive_after
          // does not count zombies as alive. The plain signal 0 probe below does.
          EXPECT_EQ(alive_after(pids, 1s), std::vector<pid_t>{});
          // The leader stays ours, unreaped, until the release.
          EXPECT_EQ(::kill(child.pid(), 0), 0);
        }
      }
      EXPECT_EQ(alive_after(pids, 1s), std::vector<pid_t>{});
    }
  }
}

TEST(SpawnProcess, TheProgramsOwnStatusIsReportedWhileItsDescendantsLive) {
  TempDir dir;
  struct Case {
    std::vector<std::string> end;
    ExitStatus status;
  };
  const Case cases[] = {
      {{"exit", "7"}, ExitStatus::exited(7)},
      {{"raise", "15"}, ExitStatus::signaled(SIGTERM)},
      {{"raise", "9"}, ExitStatus::signaled(SIGKILL)},  // not our kill: no exit code 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.text());
    // Pid files of the previous row would otherwise be read as this row's, before the new agent
    // has written its own.
    std::filesystem::remove_all(dir.path);
    std::filesystem::create_directories(dir.path);
    auto script = leaving_descendants(dir);
    script.insert(script.end(), c.end.begin(), c.end.end());
    auto child = fake_agent(script);
    auto status = child.wait();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, c.status);
    // Asking again gives the same status: the wait does not use it up.
    auto again = child.try_wait();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(**again, c.status);
    // The program is gone but its handle is still held, so all three descendants must be running.
    EXPECT_TRUE(alive_after(descendant_pids(dir), std::chrono::milliseconds(0)).size() == 3u);
  }
}

TEST(SpawnProcess, EveryDescendantEndsWithAnOwnerThatDiesWithoutCleaningUp) {
  TempDir dir;
  auto file = dir.path / "agent";
  // fake_parent exits once they all run, as a crash would, releasing nothing.
  std::vector<std::string> args = {"--after-line", file.string(), TESSILD_FAKE_AGENT};
  for (auto& a : leaving_descendants(dir)) args.push_back(a);
  // These steps follow the descendants' steps in the agent's script, so "ready" is printed after
  // those, and the sleep then keeps the agent itself running.
  args.insert(args.end(), {"out", "ready\\n", "sleep", "30000"});
  auto parent = spawn_process({.program = TESSILD_FAKE_PARENT, .args = args});
  ASSERT_TRUE(parent);
  // Only the intermediate parent has ended here. Our handle on it is held to the end of the test,
  // so the processes below it cannot owe their end to our release.
  ASSERT_TRUE(parent->wait());
  auto pids = descendant_pids(dir);
  pids.push_back(read_pid(file));
  EXPECT_EQ(alive_after(pids, std::chrono::seconds(2)), std::vector<pid_t>{});
}

// The guard's pid: the program's parent.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The line reads like "42 (sh) S 17 ...". The name may itself contain spaces or brackets, so the
  // search is for the last bracket, here at index 6, and 4 further on starts the parent's pid, 17.
  // A process that is gone gives no text and the result 0.
  auto close = text.rfind(')');
  return close == std::string::npos ? 0 : std::atoi(text.c_str() + close + 4);
}

// What the program left behind and ends while the program's handle is held
// is reaped, not kept as a zombie until the release.
TEST(SpawnProcess, DescendantsThatEndAreReapedWhileTheHandleIsHeld) {
  using namespace std::chrono_literals;
  TempDir dir;
  auto child = fake_agent(leaving_descendants(dir));
  auto pids = descendant_pids(dir);
  ASSERT_TRUE(child.wait());
  // Killed one by one from outside, so neither kill_all nor the release plays a part in their end.
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  // A zombie still answers signal 0, so this turns true only when each pid has been reaped.
  auto gone = [&] {
    for (pid_t pid : pids)
      if (::kill(pid, 0) == 0) return false;
    return true;
  };
  // Waits at most 200 times 10 ms, about 2 seconds.
  for (int i = 0; i < 200 && !gone(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone());
}

TEST(SpawnProcess, AGuardKilledFromOutsideEndsTheProgramAndFailsTheWait) {
  auto child = sh("sleep 30");
  pid_t guard = parent_of(child.pid());
  ASSERT_GT(guard, 0);
  // The parent must be a process other than this one; otherwise the kill below would hit the test
  // program.
  ASSERT_NE(guard, ::getpid());
  ASSERT_EQ(::kill(guard, SIGKILL), 0);
  auto status = child.wait();
  ASSERT_FALSE(status);
  // The wait has no status of the program to give, so it fails, and the error carries how the
  // guard itself ended.
  EXPECT_EQ(guard_ended_status(status.error()), ExitStatus::signaled(SIGKILL));
  EXPECT_EQ(status.error().message(), "the guard process ended (signal: 9 (SIGKILL))");
  EXPECT_TRUE(dies_soon(child.pid()));
}

TEST(SpawnProcess, TheGuardHoldsNothingOfOursOpen) {
  int ends[2];
  // O_CLOEXEC closes a copy only when its process calls exec. One that is forked and does not call
  // it would keep the write end.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  auto child = sh("sleep 30");
  write_end.reset();
  // Only a process that kept a copy of the write end holds the pipe open.
  pollfd ready{read_end.get(), POLLIN, 0};
  // With every write end closed, poll reports the hang-up as one ready descriptor. A copy held
  // elsewhere would let the 5 seconds run out, as the child sleeps for 30.
  ASSERT_EQ(::poll(&ready, 1, 5000), 1);
  char byte;
  // Zero bytes is end of file, which confirms a hang-up and not stray data.
  EXPECT_EQ(::read(read_end.get(), &byte, 1), 0);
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

// The fallback where the system has no child subreapers: a reason to warn
// of, the program's own status, and its group ended on release; what left
// the group is beyond it.
bool without_subreapers() {
  // Names the failed step on stderr and returns false, which the caller turns into exit code 1.
  auto fail = [](const char* what) {
    std::fprintf(stderr, "%s\n", what);
    return false;
  };
  // Has to come before the check and the spawns below, so that they meet a system without
  // subreapers.
  if (!fakes::deny_subreapers()) return fail("no filter");
  const auto& why = descendant_guard_unavailable();
  if (!why || why->find("PR_SET_CHILD_SUBREAPER") == std::string::npos) return fail("no reason");
  // Covers a program that exits and one that dies by a signal, so neither status may be replaced
  // by one of the fallback's.
  const std::pair<const char*, ExitStatus> ends[] = {{"exit", ExitStatus::exited(7)},
                                                     {"raise", ExitStatus::signaled(SIGTERM)}};
  for (const auto& [action, want] : ends) {
    TempDir dir;
    pid_t in_group = 0, escaped = 0;
    {
      auto child = fake_agent({"grandchild", (dir.path / "group").string(), "escape",
                               (dir.path / "session").string(), action,
                               action == std::string("exit") ? "7" : "15"});
      in_group = read_pid(dir.path / "group");
      escaped = read_pid(dir.path / "session");
      auto status = child.wait();
      if (!status || *status != want) return fail("status");
    }
    const bool group_ended = dies_soon(in_group);
    const bool escaped_lives = alive(escaped);
    // Nothing else ends the escaped process, so it is killed before any of the returns below. The
    // test for a positive pid matters because kill treats 0 and -1 as whole sets of processes.
    if (escaped > 0) ::kill(escaped, SIGKILL);
    if (!group_ended) return fail("group");
    // Had the escaped process ended with the handle, a guard would have been at work and the
    // fallback not tested.
    if (!escaped_lives) return fail("a guard");
  }
  return true;
}

TEST(SpawnProcessDeathTest, WithoutSubreapersTheGroupIsStillEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The "threadsafe" style runs the statement in a newly started copy of the test program, so the
  // denied feature does not affect other tests.
  EXPECT_EXIT(std::_Exit(without_subreapers() ? 0 : 1), ::testing::ExitedWithCode(0), "");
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
          // The link names what a descriptor has open, so standard output can be compared with the
          // duplicate taken before the call.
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
