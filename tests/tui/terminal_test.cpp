/*
 * Runs a probe program on the slave side of a pseudo-terminal and checks what it leaves behind.
 * The terminal mode is saved before the child starts and compared after it has ended, while the
 * bytes it wrote are read from the other side. The probe's first argument picks the way it ends:
 * normally, by a failure, or by a signal.
 */
#include "tui/term/terminal.hpp"

#include <signal.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pty_support.hpp"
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
  // Collects what may still come after the leave sequence, so that the check for the end of the
  // output notices any later byte.
  out += pty.read_for(50);
  EXPECT_TRUE(out.starts_with(kEnterSequence)) << out;
  EXPECT_TRUE(out.ends_with(kLeaveSequence)) << out;
  EXPECT_NE(out.find("hello"), std::string::npos);
  test::expect_same_mode(before, pty.mode());
}

TEST(Terminal, RawModeKeepsTheSignalStackAThreadHasAlready) {
  Pty pty;
  // The alternate signal stack belongs to a thread, so a thread of its own keeps the change away
  // from the other tests.
  std::thread([&] {
    // The thread's own, as a sanitizer sets one for each thread.
    std::vector<char> own(64 * 1024);
    stack_t mine{};
    mine.ss_sp = own.data();
    mine.ss_size = own.size();
    stack_t previous{};
    ASSERT_EQ(::sigaltstack(&mine, &previous), 0);
    {
      auto raw = platform::RawMode::enter(pty.slave, pty.slave, "");
      ASSERT_TRUE(raw);
      // A null first argument changes nothing and only reads the stack in use, here while raw mode
      // is still on.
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
    // A death by signal is expected as 128 plus the signal's number, so SIGSEGV, which is 11,
    // gives 139.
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
    // Made anew and empty for each case, so a size of 0 afterwards means that nothing was written
    // to it.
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
  ASSERT_TRUE(pty.read_until(out, "ready"));
  ::kill(child.pid, SIGTERM);
  // The second signal waits for this answer to the first: two pending SIGTERMs would merge into
  // one, and the second way out would not be reached.
  ASSERT_TRUE(pty.read_until(out, "quitting")) << out;
  ::kill(child.pid, SIGTERM);
  EXPECT_TRUE(pty.read_until(out, std::string(kLeaveSequence)));
  EXPECT_EQ(child.wait(), 128 + SIGTERM);
  test::expect_same_mode(before, pty.mode());
}

}  // namespace
}  // namespace tessild::tui::term
