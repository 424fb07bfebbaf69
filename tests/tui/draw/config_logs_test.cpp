/*
 * Checks the Config and Logs tabs by drawing a made-up App into an off-screen buffer and comparing
 * the result with stored screens or with single cells. A test starts from a fixture app and sets
 * the selected row, the settings or the log lines. It then draws either through EXPECT_SCREENS at
 * preset sizes or into a buffer of its own size. The second way makes it possible to work out by
 * hand which line must land on which row, which is how scrolling and the log tail are checked.
 */
#include "tui/draw/config_logs.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "tui/draw/palette.hpp"
#include "tui/log_buffer.hpp"
#include "tui/snapshot_support.hpp"
#include "tui/term/frame.hpp"

namespace tessild::tui::draw {
namespace {

using namespace test;

App config_app(App app) {
  app.tab = Tab::Config;
  return app;
}

// This setup is what turns the list of two rows into six: app_with_record() without it still draws
// two. "two words" is one argument with a blank in it, where joining the arguments by blanks alone
// would read as three.
void use_trovik(App& app) {
  auto& config = app.serving.config;
  config.harness.command = "trovik";
  config.harness.args = {"trovik-acp", "--verbose"};
  config.trovik.model = "sonnet";
  config.trovik.arguments = {"--flag", "two words"};
}

term::Buffer config_body(const App& app, std::uint16_t width, std::uint16_t height) {
  term::Buffer buf(term::Rect{0, 0, width, height});
  term::Frame frame(buf);
  draw_config_tab(frame, app, buf.area());
  return buf;
}

TEST(DrawConfig, TwoRowsWithoutARecord) {
  EXPECT_SCREENS("config_two_rows", config_app(unpaired_app()));
}

TEST(DrawConfig, SixRowsWithARecord) {
  App app = config_app(app_with_record());
  use_trovik(app);
  app.dashboard.harness->shared_team_ids = {json::Uuid{}};
  app.dashboard.harness->allow_permission_bypass = true;
  app.settings_row = 3;
  EXPECT_SCREENS("config_six_rows", app);
}

TEST(DrawConfig, PrivateAndPromptingMachineWithUnsetAndBlankValues) {
  App app = config_app(app_with_record());
  use_trovik(app);
  app.serving.config.trovik.arguments.clear();  // shown as "(unset)"
  app.serving.config.workspace.path = "   ";    // blanks are a value
  app.serving.config.tessil.web_url = "https://tessil.example.test//";
  app.settings_row = 0;
  EXPECT_SCREENS("config_unset_and_blank", app, std::span<const Size>(kSizes, 1));
}

TEST(DrawConfig, EditingAFieldReplacesOnlyItsValue) {
  App app = config_app(app_with_record());
  app.settings_row = 1;
  app.mode = app_mode::EditField{.input = new_text_input("/home/op/elsewhere"), .row = 1};
  EXPECT_SCREENS("config_edit_workspace", app);
}

TEST(DrawConfig, SelectedRowScrollsIntoView) {
  App app = config_app(app_with_record());
  use_trovik(app);
  app.settings_row = 5;  // Open sessions, on visual line 7
  // A body of 13 rows: 11 inside the borders, 5 for the Machine lines and one
  // blank line leave 5 for the rows, so the offset is 3.
  auto buf = config_body(app, 70, 13);
  EXPECT_SNAPSHOT("draw/config_scrolled", buf);
  EXPECT_EQ(buf.at(2, 1).symbol(), "T");  // the heading is first
  // With two rows nothing scrolls while they fit.
  App two = config_app(app_with_record());
  two.settings_row = 1;
  // Ten rows leave 8 inside the borders and, after the same 6 for Machine and the blank line, 2
  // for the list: just enough, so row 1 is selected without moving row 0.
  auto small = config_body(two, 70, 10);
  EXPECT_EQ(small.at(4, 1).symbol(), "A");  // "  Agent"
  EXPECT_EQ(small.at(2, 2).symbol(), "▸");
}

TEST(DrawConfig, FocusAbsentShowsForeground) {
  App app = config_app(paired_app());
  use_trovik(app);
  app.serving.config.trovik.focus = config::TrovikSettings{}.focus;
  auto buf = config_body(app, 70, 16);
  std::string row;
  for (std::uint16_t x = 18; x < 28; ++x) row += buf.at(x, 8).symbol();
  EXPECT_EQ(row, "Foreground");
}

TEST(DrawLogs, EmptyBuffer) {
  App app = unpaired_app();
  app.tab = Tab::Logs;
  app.update_log_file.reset();  // no home: no bottom title
  EXPECT_SCREENS("logs_empty", app, std::span<const Size>(kSizes, 1));
}

TEST(DrawLogs, TheNewestLinesThatFit) {
  App app = unpaired_app();
  app.tab = Tab::Logs;
  for (int i = 0; i < 520; ++i) {
    const char* level = i % 7 == 0 ? "ERROR" : i % 5 == 0 ? " WARN" : " INFO";
    log_buffer_write(app.log_buffer,
                     fmt::format("2026-11-10T08:00:{:02}.000000Z {} tessild::daemon: line {}{}\n",
                                 i % 60, level, i, i == 512 ? " saw a WARNING" : ""));
  }
  EXPECT_SCREENS("logs_full", app);
}

TEST(DrawLogs, ShortBodyStillTakesOneLine) {
  App app = unpaired_app();
  for (int i = 0; i < 3; ++i) log_buffer_write(app.log_buffer, fmt::format("line {}\n", i));
  for (std::uint16_t height : {1, 2, 3, 4}) {
    term::Buffer buf(term::Rect{0, 0, 30, height});
    term::Frame frame(buf);
    draw_logs(frame, app, buf.area());
    if (height < 3) continue;
    std::string row;
    for (std::uint16_t x = 2; x < 8; ++x) row += buf.at(x, 1).symbol();
    EXPECT_EQ(row, height == 3 ? "line 2" : "line 1") << height;
  }
}

TEST(DrawLogs, SameLinesShownFromAFullAndAShortBuffer) {
  // The panel shows the same tail whether 20 or 500 lines are held.
  auto tail = [](int held) {
    App app = unpaired_app();
    app.tab = Tab::Logs;
    for (int i = 500 - held; i < 500; ++i)
      log_buffer_write(app.log_buffer, fmt::format("INFO line {}\n", i));
    // 19 rows less two borders hold 17 lines: 500 - 17 = 483 is the first one shown.
    term::Buffer buf(term::Rect{0, 0, 40, 19});
    term::Frame frame(buf);
    draw_logs(frame, app, buf.area());
    return tui::test::snap(buf);
  };
  EXPECT_EQ(tail(20), tail(500));
  EXPECT_NE(tail(20).find("INFO line 483"), std::string::npos);
  EXPECT_EQ(tail(20).find("INFO line 482"), std::string::npos);
}

}  // namespace
}  // namespace tessild::tui::draw
