// The toolkit on a real terminal emulator: tmux runs the probe's small
// panel, send-keys types, capture-pane reads the screen.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/shell_output.hpp"

namespace tessild::tui::term {
namespace {

using test_support::shell_output;

// Runs a tmux server apart from any other: the process id in the socket name keeps test runs from
// meeting, and /dev/null as configuration keeps the user's settings out.
struct Tmux {
  std::string socket = "tessild-test-" + std::to_string(::getpid());
  std::string tmux(const std::string& args) const {
    // Errors are joined to the output because the wait for the panel to quit depends on seeing
    // them.
    return shell_output("tmux -L " + socket + " -f /dev/null " + args + " 2>&1");
  }
  // Ends the server on a failed assertion as well, when the panel may still be running.
  ~Tmux() { tmux("kill-server"); }
  // The pane's text once it holds `needle`; what it holds after five
  // seconds otherwise.
  std::string wait_for(const std::string& needle) const {
    std::string screen;
    for (int i = 0; i < 250; ++i) {
      screen = tmux("capture-pane -p -t probe");
      if (screen.find(needle) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return screen;
  }
};

TEST(Tmux, PanelDrawsAndReadsKeysOnARealTerminal) {
  if (shell_output("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  Tmux t;
  t.tmux(std::string("new-session -d -s probe -x 40 -y 6 '") + TUI_TERM_PROBE + " demo'");
  std::string screen = t.wait_for("last key: none");
  EXPECT_NE(screen.find("╭ tessild ─"), std::string::npos) << screen;
  EXPECT_NE(screen.find("│ 名前 ␛[2J"), std::string::npos) << screen;
  EXPECT_NE(screen.find("╰──────"), std::string::npos) << screen;
  t.tmux("send-keys -t probe x");
  // The blank after x rules out a longer key name that merely starts with x.
  EXPECT_NE(t.wait_for("last key: x").find("last key: x "), std::string::npos);
  t.tmux("send-keys -t probe C-c");
  EXPECT_NE(t.wait_for("last key: ctrl+c").find("last key: ctrl+c"), std::string::npos);
  t.tmux("send-keys -t probe é");
  EXPECT_NE(t.wait_for("last key: é").find("last key: é"), std::string::npos);
  t.tmux("send-keys -t probe q");
  // has-session prints nothing while the session exists and an error once it is gone, so empty
  // output means the panel is still running. The wait is 250 times 20 ms, about five seconds.
  for (int i = 0; i < 250 && t.tmux("has-session -t probe").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(t.tmux("has-session -t probe"), "") << "the panel did not quit on q";
}

}  // namespace
}  // namespace tessild::tui::term
