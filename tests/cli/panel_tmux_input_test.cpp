// The whole program in tmux under hostile key input: sequences too long to
// decode, pastes that never end, a big unmarked paste and modified keys.
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/tmux_panel.hpp"

namespace tessild::cli {
namespace {

using namespace tmux_test;
using test::scaled;

class InputPanel : public TmuxPanel {
 protected:
  // Bytes into the pane as they are, neither marked as a paste nor read as
  // tmux key names.
  void raw(const std::string& bytes) { paste(bytes, false); }

  void open_custom_command() {
    start({});
    ASSERT_TRUE(shows("Welcome to tessild."));
    keys("Down Enter");
    ASSERT_TRUE(shows("hermes acp"));  // the input's placeholder
  }

  bool running() const { return !fs::exists(dir / "status") && ::kill(pid(), 0) == 0; }
};

// 300 bytes of each, then q or SIGTERM: the panel ends at once, the
// terminal as it was.
TEST_F(InputPanel, ALongSequenceNeitherHangsNorSwallowsTheQuit) {
  const struct {
    const char* name;
    std::string bytes;
  } forms[] = {
      {"CSI", "\x1b[" + std::string(297, '1') + "m"},
      {"DCS", "\x1bP" + std::string(296, 'a') + "\x1b\\"},
      {"unterminated OSC", "\x1b]0;" + std::string(296, 'a')},
  };
  for (const auto& f : forms) {
    for (bool by_signal : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (by_signal ? " then SIGTERM" : " then q"));
      new_server();
      start({});
      ASSERT_TRUE(shows("Welcome to tessild."));
      raw(f.bytes);
      // After the wait for more of a sequence that was cut short.
      std::this_thread::sleep_for(200ms);
      if (by_signal) {
        ::kill(pid(), SIGTERM);
      } else {
        keys("q");
      }
      EXPECT_EQ(status(scaled(5s)), 0);
      expect_terminal_restored();
    }
  }
}

// The operator's Ctrl+C comes after a pause in the paste, which tells it
// from a pasted one.
TEST_F(InputPanel, CtrlCEndsAPasteThatNeverEnds) {
  start({});
  ASSERT_TRUE(shows("Welcome to tessild."));
  raw("\x1b[200~abc");
  ASSERT_TRUE(shows("receiving a paste \u2014 Esc drops it", scaled(5s)));
  std::this_thread::sleep_for(100ms);
  keys("C-c");
  EXPECT_EQ(status(scaled(5s)), 0);
  expect_terminal_restored();
}

// No pause ends a paste; the status line says so, and a lone Esc drops
// it: the keys after it are typed, none of the paste is.
TEST_F(InputPanel, EscDropsAPasteThatNeverEndsAndKeysFollow) {
  open_custom_command();
  raw("\x1b[200~abc");
  ASSERT_TRUE(shows("receiving a paste \u2014 Esc drops it", scaled(5s)));
  std::this_thread::sleep_for(1s);
  keys("d e f");
  EXPECT_EQ(screen().find("def"), std::string::npos) << "a key went past the paste";
  std::this_thread::sleep_for(100ms);
  keys("Escape");
  ASSERT_TRUE(shows("paste dropped", scaled(5s)));
  keys("g h i");
  ASSERT_TRUE(shows("ghi", scaled(5s)));
  EXPECT_EQ(screen().find("abc"), std::string::npos) << screen();
  EXPECT_EQ(screen().find("def"), std::string::npos) << screen();
  keys("C-c");
  EXPECT_EQ(status(), 0);
}

// How fast it is taken is measured by bench/panel_paste_bench
// (BM_TenMillionBytesIntoQuickstartCommand); here, that all of it is taken
// and the panel answers afterwards.
TEST_F(InputPanel, AnUnmarkedTenMegabytePasteIsTakenWhole) {
  open_custom_command();
  raw(std::string(10'000'000, 'x'));
  // Enter comes after the last byte of the paste: the command shows once
  // all of it was taken.
  keys("Enter");
  ASSERT_TRUE(shows("Custom: xxxx", scaled(20s)));
  keys("q");
  EXPECT_EQ(status(), 0);
}

TEST_F(InputPanel, AltWithALetterIsNoCommand) {
  write_paired_config();
  const std::string file = read_file(config);
  start({});
  ASSERT_TRUE(shows("unreachable"));
  keys("M-p");
  keys("M-d");
  keys("M-q");
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(running()) << "Alt+q quit";
  const std::string now = screen();
  EXPECT_EQ(now.find("Remove harness"), std::string::npos) << now;
  EXPECT_EQ(now.find("Pair tessild"), std::string::npos) << now;
  EXPECT_EQ(now.find("pairing failed"), std::string::npos) << now;
  EXPECT_EQ(read_file(config), file);
  keys("q");
  EXPECT_EQ(status(), 0);
  expect_terminal_restored();
}

}  // namespace
}  // namespace tessild::cli
