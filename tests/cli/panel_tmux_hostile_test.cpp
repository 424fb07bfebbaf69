// The whole program in tmux under hostile input: big pastes, a pane one
// column wide, signals that end it and job control.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/tmux_panel.hpp"

namespace tessild::cli {
namespace {

using namespace tmux_test;
using test::scaled;
using Clock = std::chrono::steady_clock;

class HostilePanel : public TmuxPanel {
 protected:
  // The Quickstart with its custom command input open, hermes detected.
  void open_custom_command() {
    record_from_first_byte();
    start({});
    ASSERT_TRUE(shows("Welcome to tessild."));
    keys("Down Enter");
    ASSERT_TRUE(shows("hermes acp"));  // the input's placeholder
  }

  // Once the program has taken the terminal, and drawn for a moment.
  void wait_for_the_panel() const {
    ASSERT_NE(pane_bytes_with("\x1b[?1049h", scaled(10s)).find("\x1b[?1049h"), std::string::npos);
    std::this_thread::sleep_for(500ms);
  }

  bool running() const { return !fs::exists(dir / "status") && ::kill(pid(), 0) == 0; }

  std::string pane_stty() const {
    const std::string tty = tmux("display-message -p -t panel '#{pane_tty}'");
    return shell("stty -a -F " + tty.substr(0, tty.find('\n')));
  }

  char process_state() const {
    const std::string stat = read_file("/proc/" + std::to_string(pid()) + "/stat");
    const auto after = stat.rfind(')');
    return after == std::string::npos || after + 2 >= stat.size() ? '?' : stat[after + 2];
  }
};

TEST_F(HostilePanel, AMebibytePasteIsTakenAsOneInsertion) {
  open_custom_command();
  ASSERT_NE(pane_bytes_with("\x1b[?2004h", scaled(5s)).find("\x1b[?2004h"), std::string::npos);
  std::string text(1 << 20, 'x');
  text += "\r\n\tend-of-paste";
  paste(text, true);
  // Line ends and the tab are left out; the end of the value shows.
  ASSERT_TRUE(shows("xxxxend-of-paste", scaled(5s)));
  keys("Enter");
  ASSERT_TRUE(shows("Custom: xxxx", scaled(5s)));
  keys("q");
  EXPECT_EQ(status(), 0);
  expect_terminal_restored();
  EXPECT_NE(pane_bytes_with("\x1b[?2004l", scaled(5s)).find("\x1b[?2004l"), std::string::npos);
}

TEST_F(HostilePanel, CtrlCAfterAnUnmarkedPasteQuitsWithinASecond) {
  open_custom_command();
  paste(std::string(100'000, 'y'), false);
  keys("C-c");
  const auto sent = Clock::now();
  EXPECT_EQ(status(scaled(1s)), 0);
  EXPECT_LT(Clock::now() - sent, scaled(1s));
  expect_terminal_restored();
}

TEST_F(HostilePanel, OneColumnDrawsEveryScreen) {
  record_from_first_byte();
  start({}, 1, 24);
  wait_for_the_panel();
  keys("Down Enter");  // the custom command input
  keys("x Escape");
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(running()) << "the Quickstart at one column";
  keys("q");
  EXPECT_EQ(status(), 0);

  new_server();
  fs::remove(dir / "pane.bytes");
  write_paired_config();
  start({}, 1, 24);
  wait_for_the_panel();
  // The remove confirmation, then the agent chooser and the custom command
  // popup from the Config tab.
  for (const char* step : {"d", "Escape", "3 Enter", "Down Enter", "x", "Escape", "Escape"}) {
    keys(step);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(running()) << "after " << step;
  }
  keys("q");
  EXPECT_EQ(status(), 0);
  // The shell's text wraps at every character: only the mode is compared.
  EXPECT_EQ(read_file(dir / "stty.before"), read_file(dir / "stty.after"));
}

TEST_F(HostilePanel, ASignalThatEndsThePanelGivesTheTerminalBackFirst) {
  for (int sig : {SIGUSR1, SIGXCPU, SIGPWR}) {
    SCOPED_TRACE(strsignal(sig));
    new_server();
    start({});
    ASSERT_TRUE(shows("Welcome to tessild."));
    ::kill(pid(), sig);
    EXPECT_EQ(status(), 128 + sig);
    expect_terminal_restored();
  }
}

TEST_F(HostilePanel, AStopGivesTheShellItsScreenAndAContinueRedraws) {
  start({});
  ASSERT_TRUE(shows("Welcome to tessild."));
  ::kill(pid(), SIGTSTP);
  ASSERT_TRUE(shows("shell before tessild", scaled(5s)));
  for (auto until = Clock::now() + scaled(5s); process_state() != 'T' && Clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(process_state(), 'T');
  EXPECT_EQ(pane_stty(), read_file(dir / "stty.before"));
  EXPECT_EQ(screen().find("Welcome to tessild."), std::string::npos);

  ::kill(pid(), SIGCONT);
  ASSERT_TRUE(shows("Welcome to tessild.", scaled(5s)));
  EXPECT_EQ(screen().find("shell before tessild"), std::string::npos);
  // Raw again: keys reach the panel one by one.
  keys("Down");
  ASSERT_TRUE(shows("▸ ○ Custom command...", scaled(5s)));
  keys("q");
  EXPECT_EQ(status(), 0);
  expect_terminal_restored();
}

}  // namespace
}  // namespace tessild::cli
