/*
 * Checks the drawing functions at two levels. The header, tab bar and bottom row are drawn alone
 * into small buffers, where text and single cell styles are compared directly, while the DrawApp
 * cases mostly go through the fixture's full-screen snapshots, which also replay the output on an
 * emulator. Helpers turn a buffer row into text or locate a symbol's column, since byte offsets in
 * UTF-8 text do not match screen columns. Apps come from the fixture, and each test then changes
 * the fields it is about.
 */
#include "tui/draw/app_screen.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "tui/draw/palette.hpp"
#include "tui/log_buffer.hpp"
#include "tui/snapshot_support.hpp"
#include "tui/term/frame.hpp"

namespace tessild::tui::draw {
namespace {

using namespace test;

// Trailing blanks are trimmed, so expected strings need no padding to the buffer's width; a blank
// that matters at the end has to be checked by cell.
std::string row_text(const term::Buffer& buf, std::uint16_t y) {
  std::string out;
  for (std::uint16_t x = buf.area().x; x < buf.area().right(); ++x) out += buf.at(x, y).symbol();
  while (out.ends_with(' ')) out.pop_back();
  return out;
}

// The row inside the left and right border.
std::string inner_text(const term::Buffer& buf, std::uint16_t y) {
  // With a width of 120 this reads columns 1 to 118. Writing the bound as x + 1 < width keeps a
  // zero width from wrapping round.
  std::string out;
  for (std::uint16_t x = 1; x + 1 < buf.area().width; ++x) out += buf.at(x, y).symbol();
  while (out.ends_with(' ')) out.pop_back();
  return out;
}

// Column of the first cell whose symbol is `symbol` on row y.
std::optional<std::uint16_t> find_cell(const term::Buffer& buf, std::uint16_t y,
                                       std::string_view symbol) {
  for (std::uint16_t x = 0; x < buf.area().width; ++x)
    if (buf.at(x, y).symbol() == symbol) return x;
  return std::nullopt;
}

// Three rows are the top border, the text and the bottom border, so the tests read row 1.
term::Buffer header(const App& app, std::uint16_t width = 120) {
  term::Buffer buf(term::Rect{0, 0, width, 3});
  term::Frame frame(buf);
  draw_header(frame, app, buf.area());
  return buf;
}

TEST(DrawHeader, ConnectionStatesAndServingMarker) {
  // kFinished is a core that is held but has no stream task, which differs from kNone, where the
  // app has no daemon handle at all.
  enum Core { kNone, kRunning, kFinished };
  struct Case {
    const char* what;
    bool credentials, record, connected;
    Core core;
    // The flag passed to hold_core, which has no effect in rows with kNone. The service's own view
    // is `connected`, and the rows where the two disagree expect the error colour.
    bool runtime_flag;
    const char* want;
    term::Rgb dot;
  } cases[] = {
      {"never paired", false, false, false, kNone, false,
       " tessild  workstation  ○ not paired  pid 4242", palette::kMuted},
      {"never paired, core held", false, false, false, kRunning, false,
       " tessild  workstation  ○ not paired  ⏵ serving SSE  pid 4242", palette::kMuted},
      {"credentials, no record", true, false, false, kNone, false,
       " tessild  workstation  ○ paired, unreachable  ⏸ daemon stopped  pid 4242",
       palette::kWarning},
      {"credentials, no record, serving", true, false, false, kRunning, true,
       " tessild  workstation  ○ paired, unreachable  ⏵ serving SSE  pid 4242",
       palette::kWarning},
      {"connected", true, true, true, kRunning, true,
       " tessild  build-box  ● connected  ⏵ serving SSE  pid 4242", palette::kGood},
      {"connected, core ended", true, true, true, kFinished, false,
       " tessild  build-box  ● connected  ⏸ daemon stopped  pid 4242", palette::kGood},
      {"runtime up, service says offline", true, true, false, kRunning, true,
       " tessild  build-box  ● machine connected, service reports offline  ⏵ serving SSE  pid "
       "4242",
       palette::kError},
      {"flag of a held core whose stream ended", true, true, false, kFinished, true,
       " tessild  build-box  ● machine connected, service reports offline  ⏸ daemon stopped  "
       "pid 4242",
       palette::kError},
      {"not dialed in, serving", true, true, false, kRunning, false,
       " tessild  build-box  ● paired, machine not dialed in  ⏵ serving SSE  pid 4242",
       palette::kWarning},
      {"not dialed in, no core", true, true, false, kNone, false,
       " tessild  build-box  ● paired, machine not dialed in  ⏸ daemon stopped  pid 4242",
       palette::kWarning},
      {"record without credentials", false, true, false, kNone, false,
       " tessild  build-box  ● paired, machine not dialed in  pid 4242", palette::kWarning},
  };
  // Each row starts from a new app, so no core or record carries over. The serving marker is
  // missing only in the two rows that have neither credentials nor a core.
  for (const auto& c : cases) {
    App app = c.credentials ? paired_app() : unpaired_app();
    if (c.record) {
      app.dashboard.harness = sample_harness();
      // The service's answer lives on the record, so `connected` can count only in rows that have
      // one.
      app.dashboard.harness->connected = c.connected;
    }
    if (c.core != kNone) hold_core(app, c.core == kRunning, c.runtime_flag);
    auto buf = header(app);
    EXPECT_EQ(inner_text(buf, 1), c.want) << c.what;
    // The symbol depends on the record alone: filled when there is one, hollow otherwise, even for
    // a record without credentials.
    auto dot = find_cell(buf, 1, c.record ? "●" : "○");
    ASSERT_TRUE(dot) << c.what;
    EXPECT_EQ(buf.at(*dot, 1).style.foreground(), c.dot) << c.what;
    // The state text is muted in every state; only the dot has the colour.
    EXPECT_EQ(buf.at(*dot + 2, 1).style.foreground(), palette::kMuted) << c.what;
    EXPECT_FALSE(buf.at(*dot + 2, 1).style.has(term::kBold)) << c.what;
  }
}

TEST(DrawHeader, Styles) {
  App app = app_with_record();
  hold_core(app, true, false);
  EXPECT_SNAPSHOT("draw/header_serving", header(app, 90));
  // Holding a core again replaces the running one, so the same app gives the stopped header.
  hold_core(app, false, false);
  EXPECT_SNAPSHOT("draw/header_stopped", header(app, 90));
}

TEST(DrawTabBar, TitlesAndSelection) {
  for (Tab tab : {Tab::Overview, Tab::Logs}) {
    App app = unpaired_app();
    app.tab = tab;
    term::Buffer buf(term::Rect{0, 0, 60, 1});
    term::Frame frame(buf);
    draw_tab_bar(frame, app, buf.area());
    EXPECT_EQ(row_text(buf, 0), "  1 Overview  │  2 Sessions  │  3 Config  │  4 Logs");
    // Each digit occurs once in the bar, so searching for it finds the tab's own number.
    auto selected = tab == Tab::Overview ? find_cell(buf, 0, "1") : find_cell(buf, 0, "4");
    ASSERT_TRUE(selected);
    EXPECT_EQ(buf.at(*selected, 0).style, accent().bold());
    EXPECT_EQ(buf.at(0, 0).style, muted());
    // Two blanks, "1 Overview" in columns 2 to 11 and two more blanks put the first divider at
    // column 14.
    EXPECT_EQ(buf.at(14, 0).style, muted());  // the divider
  }
}

std::string bottom_row(const App& app, std::uint16_t width = 100) {
  term::Buffer buf(term::Rect{0, 0, width, 1});
  term::Frame frame(buf);
  draw_update_notice(frame, app, buf.area());
  return row_text(buf, 0);
}

TEST(DrawBottomRow, HintsOfEachMode) {
  // Idle and Installing share their hints, and for both the Config tab swaps in its own set; the
  // other modes below have hints of their own.
  const std::string idle_other =
      " p  pair   d  remove harness   r  refresh   ←→/hl  tabs   q  quit";
  const std::string idle_config =
      " ↑↓  select   enter  edit/toggle   o  web settings   ←→/hl  tabs   q  quit";
  // Modes are not copied (an installation's task is in one), so each is made.
  struct Case {
    // A lambda without captures converts to this plain function pointer, so the table can stay
    // copyable while each mode is made on demand.
    AppMode (*mode)();
    Tab tab;
    std::string want;
  } cases[] = {
      {[]() -> AppMode { return app_mode::Idle{}; }, Tab::Overview, idle_other},
      {[]() -> AppMode { return app_mode::Idle{}; }, Tab::Logs, idle_other},
      {[]() -> AppMode { return app_mode::Idle{}; }, Tab::Config, idle_config},
      {[]() -> AppMode { return app_mode::Installing{}; }, Tab::Sessions, idle_other},
      {[]() -> AppMode { return app_mode::Installing{}; }, Tab::Config, idle_config},
      {[]() -> AppMode { return app_mode::EditField{}; }, Tab::Config,
       " enter  save   esc  cancel"},
      {[]() -> AppMode { return app_mode::ChooseAgent{}; }, Tab::Config,
       " ↑↓/jk  select   enter  choose   ?  guide   esc  cancel"},
      {[]() -> AppMode { return app_mode::EditCustomCommand{}; }, Tab::Config,
       " enter  save   esc  back"},
      {[]() -> AppMode { return app_mode::ConfirmRemove{}; }, Tab::Overview,
       " y  remove   esc  keep"},
      {[]() -> AppMode { return app_mode::Pairing{}; }, Tab::Overview,
       " o  open link   c  copy code   esc  abandon"},
  };
  for (const auto& c : cases) {
    App app = paired_app();
    app.mode = c.mode();
    app.tab = c.tab;
    EXPECT_EQ(bottom_row(app), c.want) << app.mode.index() << " " << static_cast<int>(c.tab);
  }
}

TEST(DrawBottomRow, StatusReplacesHintsOnOneRow) {
  // Pairing has distinctive hints, so their absence while a status is set, and their return after
  // the reset, shows that the status only covers them and leaves the mode alone.
  App app = paired_app();
  app.mode = app_mode::Pairing{};
  app.status = "saved and applied";
  EXPECT_EQ(bottom_row(app), " saved and applied");
  app.status = "refresh failed: the service answered\r\n500 Internal\nServer Error";
  // Both CRLF and a bare LF are dropped with nothing put in their place, which is why "answered"
  // and "500" touch.
  EXPECT_EQ(bottom_row(app), " refresh failed: the service answered500 InternalServer Error");
  // A lone carriage return is no line break: it shows as its picture.
  app.status = "a\rb\r\n";
  EXPECT_EQ(bottom_row(app), " a␍b");
  app.status.reset();
  EXPECT_EQ(bottom_row(app), " o  open link   c  copy code   esc  abandon");
}

TEST(DrawBottomRow, Colours) {
  App app = paired_app();
  app.status = "saved";
  term::Buffer buf(term::Rect{0, 0, 20, 1});
  term::Frame frame(buf);
  draw_update_notice(frame, app, buf.area());
  // Column 0 is the leading blank, so the message's first letter is at column 1.
  EXPECT_EQ(buf.at(1, 0).style, good());
  app.status_is_error = true;
  // Drawing again into the same buffer must restyle cells already written, since only the error
  // flag has changed.
  draw_update_notice(frame, app, buf.area());
  EXPECT_EQ(buf.at(1, 0).style, error());
  app.status.reset();
  // A new buffer keeps the status cells drawn above from affecting the hint styles.
  term::Buffer hints(term::Rect{0, 0, 20, 1});
  term::Frame hints_frame(hints);
  draw_update_notice(hints_frame, app, hints.area());
  // Column 0 belongs to the key part, drawn in inverted colours, and column 3 to the muted text
  // after it.
  EXPECT_EQ(hints.at(0, 0).style, fg(palette::kScreenBg).bg(palette::kMuted));
  EXPECT_EQ(hints.at(3, 0).style, muted());
}

TEST(DrawBottomRow, UpdateNoticeCoversTheRightEnd) {
  App app = paired_app();
  app.update_notice = "0.9.1";
  // Ninety characters are enough to run under the notice, so the test shows which of the two wins
  // where they overlap.
  app.status = std::string(90, 'x');
  app.status_is_error = true;
  term::Buffer buf(term::Rect{0, 0, 100, 1});
  term::Frame frame(buf);
  draw_update_notice(frame, app, buf.area());
  const std::string notice = "Update 0.9.1 ready — restart tessild to use it";
  // Width is counted in columns because the dash takes several bytes but one column. The notice is
  // 46 wide, 47 with its blank.
  const std::size_t notice_width = term::display_width(notice) + 1;  // and a trailing blank
  // Of 100 columns, 47 go to the notice and one to the leading blank, leaving 52 for the status: x
  // in columns 1 to 52, the notice in 53 to 98.
  EXPECT_EQ(row_text(buf, 0), " " + std::string(100 - notice_width - 1, 'x') + notice);
  // The notice keeps its own colour even beside an error status, which column 1 still shows as an
  // error.
  EXPECT_EQ(buf.at(98, 0).style, good());
  EXPECT_EQ(buf.at(99, 0).symbol(), " ");
  EXPECT_EQ(buf.at(1, 0).style, error());
  // Over the hints as well.
  app.status.reset();
  EXPECT_TRUE(bottom_row(app, 80).ends_with(" " + notice)) << bottom_row(app, 80);
}

TEST(DrawApp, SmallScreenKeepsHeaderTabsAndBottomRow) {
  App app = app_with_record();
  app.status = "saved";
  // Takes only the third size, 20x5, as a span of one element.
  EXPECT_SCREENS("small_screen", app, std::span<const Size>(&kSizes[2], 1));
}

// Control sequences are planted in the harness name, a session's name and model, the status and a
// log line, so each tab draws some of them. The emulator replay in draw_snapshot matters here: a
// sequence that reached the output as raw bytes could alter the replayed screen and fail the
// comparison.
TEST(DrawApp, HostileServiceTextsShowAsPictures) {
  App app = app_with_record();
  app.dashboard.harness->name = "工作站·α\x1b]0;x\x07";
  app.dashboard.sessions.push_back(session("scout", "Fix\x1b[2Jit", "event", 30));
  app.dashboard.sessions.back().model = "\x1b[2J";
  app.status = "boom \x1b[31m red";
  app.status_is_error = true;
  // The carriage return sits inside the line, and only the final newline ends it.
  log_buffer_write(app.log_buffer, "2026-11-10T08:00:00.000000Z  INFO tessild: half\rline\n");
  EXPECT_SCREENS("hostile_overview", app, std::span<const Size>(kSizes, 1));
  app.tab = Tab::Sessions;
  EXPECT_SCREENS("hostile_sessions", app, std::span<const Size>(kSizes, 1));
  app.tab = Tab::Logs;
  EXPECT_SCREENS("hostile_logs", app, std::span<const Size>(kSizes, 1));
}

TEST(DrawApp, WideNameCutAtTheBorderLeavesABlank) {
  App app = app_with_record();
  app.dashboard.harness->name = "工作站工作站";
  // The name starts at column 11; in a 19-column header the fourth wide
  // character would take columns 17 and 18, and 18 is the border.
  auto buf = header(app, 19);
  // A wide character's second column adds no text, so the three characters fill columns 11 to 16
  // and the single blank after them is column 17.
  EXPECT_EQ(row_text(buf, 1), "│ tessild  工作站 │");
  EXPECT_EQ(buf.at(17, 1).symbol(), " ");
  EXPECT_EQ(buf.at(18, 1).symbol(), "│");
}

}  // namespace
}  // namespace tessild::tui::draw
