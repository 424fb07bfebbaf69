/*
 * Checks that the terminal gets its mode back however the program using it ends. Most tests spawn
 * a probe program on the slave of a pseudo-terminal, follow its output on the master, take its
 * exit status and compare the terminal mode with the one read before the spawn. The comparison
 * works after the probe has gone because the test keeps the slave open itself. Two tests use
 * RawMode inside the test process instead, as they depend on which thread holds a signal stack or
 * takes a signal.
 */
#include "tui/term/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tui/term/pty_support.hpp"
#include "support/temp_dir.hpp"

namespace tessild::tui::term {
namespace {

using test::Pty;

TEST(Terminal, EnterThenLeaveGivesTheModeBack) {
  Pty pty;
  termios before = pty.mode();
  auto child = test::spawn({TUI_TERM_PROBE, "enter-leave"}, pty.slave, pty.slave);
  std::string out;
  ASSERT_TRUE(pty.read_until(out, std::string(kLeaveSequence)));
  EXPECT_EQ(child.wait(), 0) << child.error_text();
  // Collects what may still come after the leave sequence, so that ends_with below shows it was
  // the last thing written.
  out += pty.read_for(50);
  EXPECT_TRUE(out.starts_with(kEnterSequence)) << out;
  EXPECT_TRUE(out.ends_with(kLeaveSequence)) << out;
  EXPECT_NE(out.find("hello"), std::string::npos);
  test::expect_same_mode(before, pty.mode());
}

TEST(Terminal, RawModeKeepsTheSignalStackAThreadHasAlready) {
  Pty pty;
  // The signal stack belongs to a thread, so a thread of its own keeps the change away from the
  // one running the tests.
  std::thread([&] {
    // The thread's own, as a sanitizer sets one for each thread.
    std::vector<char> own(64 * 1024);
    stack_t mine{};
    mine.ss_sp = own.data();
    mine.ss_size = own.size();
    // Put back before own is destroyed; otherwise the thread would keep a signal stack in freed
    // memory.
    stack_t previous{};
    ASSERT_EQ(::sigaltstack(&mine, &previous), 0);
    {
      auto raw = platform::RawMode::enter(pty.slave, pty.slave, "");
      ASSERT_TRUE(raw);
      stack_t now{};
      ::sigaltstack(nullptr, &now);
      EXPECT_EQ(now.ss_sp, own.data());
    }
    ::sigaltstack(&previous, nullptr);
  }).join();
}

TEST(Terminal, EveryWayOutGivesTheModeBack) {
  struct Case {
    const char* mode;
    // As Child::wait gives it: a plain exit code, or 128 plus the signal. The last three must
    // still die of their signal after the terminal is restored, so SIGSEGV, 11, is expected as
    // 139.
    int status;
  } cases[] = {
      {"exception", 3},
      {"terminate", 128 + SIGABRT},
      {"segv", 128 + SIGSEGV},
      {"abort", 128 + SIGABRT},
  };
  for (const auto& c : cases) {
    Pty pty;
    termios before = pty.mode();
    auto child = test::spawn({TUI_TERM_PROBE, c.mode}, pty.slave, pty.slave);
    std::string out;
    EXPECT_TRUE(pty.read_until(out, std::string(kLeaveSequence))) << c.mode << ": " << out;
    EXPECT_EQ(child.wait(), c.status) << c.mode;
    test::expect_same_mode(before, pty.mode());
  }
}

TEST(Terminal, RefusesWhatIsNotOneTerminalAndWritesNothing) {
  test_support::TempDir dir;
  struct Case {
    const char* name;
    bool stdout_file;
    const char* term;
    const char* why;
  } cases[] = {
      {"standard output a file", true, "xterm", "standard input and output are not one terminal"},
      {"TERM unset", false, "", "TERM is not set"},
      {"TERM dumb", false, "dumb", "TERM is \"dumb\""},
  };
  for (const auto& c : cases) {
    Pty pty;
    termios before = pty.mode();
    auto path = dir.path() / "out";
    // Opened for every case, used as output or not, so the size check below always has a file.
    // O_TRUNC empties it, as the cases share one path.
    int file = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    auto child = test::spawn({TUI_TERM_PROBE, "enter-leave"}, pty.slave,
                             c.stdout_file ? file : pty.slave, c.term);
    ::close(file);
    EXPECT_EQ(child.wait(), 1) << c.name;
    EXPECT_EQ(child.error_text(), std::string("failed to initialize terminal: ") + c.why + "\n");
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << c.name;
    EXPECT_EQ(pty.read_for(20), "") << c.name;
    test::expect_same_mode(before, pty.mode());
  }
}

TEST(Terminal, QuitSignalStopsLikeCtrlCAndASecondOneEndsAtOnce) {
  Pty pty;
  termios before = pty.mode();
  auto child = test::spawn({TUI_TERM_PROBE, "quit-slowly"}, pty.slave, pty.slave);
  std::string out;
  // The signal must wait for "ready": sent sooner, it could arrive before the probe handles it and
  // simply kill it.
  ASSERT_TRUE(pty.read_until(out, "ready"));
  ::kill(child.pid, SIGTERM);
  // Shows that the first signal was taken and the probe is still winding up, which is when the
  // second has to end it.
  ASSERT_TRUE(pty.read_until(out, "quitting")) << out;
  ::kill(child.pid, SIGTERM);
  EXPECT_TRUE(pty.read_until(out, std::string(kLeaveSequence)));
  EXPECT_EQ(child.wait(), 128 + SIGTERM);
  test::expect_same_mode(before, pty.mode());
}

// A continue taken on another thread than the stop's must not ask for a
// frame before the stop handler has taken the terminal again: the resume
// sequence would wipe it. The resume write is held up on a full pipe.
TEST(Terminal, AContinueIsToldOnlyOnceTheTerminalIsTakenAgain) {
  Pty pty;
  // A pipe stands in for the terminal's output because it can be filled up, which makes the write
  // of "R" block for as long as the test needs.
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  auto raw = platform::RawMode::enter(pty.slave, out[1], "L", "R");
  ASSERT_TRUE(raw);
  auto signals = platform::SignalPipe::open();
  ASSERT_TRUE(signals);
  // The stop is handled on this thread, the continue on the watcher's.
  sigset_t cont;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  sigset_t before;
  // The watcher starts with this mask too, so SIGCONT stays pending until the watcher unblocks it.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &cont, &before), 0);

  // Once we are stopped: the pipe filled, then the continue.
  char stat_path[64];
  // Built before the fork, like self below: in the helper, getpid() would name the helper.
  std::snprintf(stat_path, sizeof stat_path, "/proc/%d/stat", static_cast<int>(::getpid()));
  const pid_t self = ::getpid();
  // It takes another process to do this, since a stopped one cannot run code to continue itself.
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    for (;;) {
      char buf[512];
      int fd = ::open(stat_path, O_RDONLY);
      ssize_t n = fd < 0 ? -1 : ::read(fd, buf, sizeof buf - 1);
      if (fd >= 0) ::close(fd);
      if (n > 0) {
        buf[n] = '\0';
        // The state follows the command name, as in "42 (name) T". The name may hold a ")" itself,
        // so the search is for the last one; T means stopped.
        const char* end = std::strrchr(buf, ')');
        if (end && end[1] == ' ' && end[2] == 'T') break;
      }
      ::usleep(2000);
    }
    // The flags belong to the open pipe that both processes share. They are put back before the
    // continue, or the resume write would fail at once instead of blocking.
    const int flags = ::fcntl(out[1], F_GETFL);
    ::fcntl(out[1], F_SETFL, flags | O_NONBLOCK);
    char fill[4096];
    std::memset(fill, 'x', sizeof fill);
    while (::write(out[1], fill, sizeof fill) > 0) {
    }
    // A write of 4096 bytes to a pipe goes in whole or not at all, so some room may be left;
    // single bytes use it up.
    while (::write(out[1], fill, 1) > 0) {
    }
    ::fcntl(out[1], F_SETFL, flags);
    ::kill(self, SIGCONT);
    ::_exit(0);
  }

  bool told_early = false, told = false;
  std::string drained;
  std::thread watcher([&] {
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
    int status = 0;
    ::waitpid(helper, &status, 0);
    // Continued, and the continue taken here (a mask change looks at what
    // is pending); the stop handler is stuck on the full pipe.
    ::pthread_sigmask(SIG_UNBLOCK, &cont, nullptr);
    pollfd p{signals->fd(), POLLIN, 0};
    told_early = ::poll(&p, 1, 300) > 0;
    // Draining makes room for the blocked write. "R" comes out behind all the filler, so it ends
    // the loop.
    while (!drained.ends_with('R') && test_support::read_some(out[0], drained)) {
    }
    told = ::poll(&p, 1, 5000) > 0;
  });
  ::raise(SIGTSTP);
  watcher.join();
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

  EXPECT_FALSE(told_early);
  EXPECT_TRUE(told);
  EXPECT_TRUE(drained.starts_with('L'));
  EXPECT_TRUE(drained.ends_with('R'));
  (void)raw->restore();
  ::close(out[0]);
  ::close(out[1]);
}

}  // namespace
}  // namespace tessild::tui::term
