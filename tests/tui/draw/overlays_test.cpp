/*
 * Checks the popups: the agent chooser, the custom command input, the removal question and the
 * pairing popup. Whole screens are compared at 80x24 and at 20x5, where the popup has to shrink to
 * the screen. For exact positions a test draws one popup alone into a buffer, and popup_drawn
 * finds its rectangle from the border characters, so sizes and text rows are read from what was
 * drawn and not from the layout code.
 */
#include "tui/draw/overlays.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "tui/draw/palette.hpp"
#include "tui/term/frame.hpp"

namespace tessild::tui::draw {
namespace {

using namespace test;

constexpr Size kOverlaySizes[] = {{80, 24}, {20, 5}};

// Names repeat every five agents, and the second and third of each five get a note; the commands
// stay distinct. kNames is static, so names kept as views outlive the call.
std::vector<agent::DetectedAgent> agents(std::size_t n) {
  static constexpr std::string_view kNames[] = {"Hermes Agent", "Claude Code", "Codex CLI",
                                                "OpenClaw", "OpenCode"};
  std::vector<agent::DetectedAgent> out;
  for (std::size_t i = 0; i < n; ++i) {
    agent::DetectedAgent a;
    a.command = "agent" + std::to_string(i);
    a.name = kNames[i % 5];
    if (i % 5 == 1 || i % 5 == 2) a.note = "via npm ACP adapter";
    out.push_back(std::move(a));
  }
  return out;
}

// The popup's rectangle as drawn: from its top-left to its bottom-right corner.
term::Rect popup_drawn(const term::Buffer& buf) {
  term::Rect r;
  bool found = false;
  for (std::uint16_t y = 0; y < buf.area().height; ++y)
    for (std::uint16_t x = 0; x < buf.area().width; ++x) {
      if (buf.at(x, y).symbol() == "╔" && !found) {
        r.x = x;
        r.y = y;
        found = true;
      }
      if (buf.at(x, y).symbol() == "╝") {
        r.width = static_cast<std::uint16_t>(x - r.x + 1);
        r.height = static_cast<std::uint16_t>(y - r.y + 1);
      }
    }
  return r;
}

// A position equal to n selects the "Custom command..." line, which follows the agents.
term::Buffer chooser(std::size_t n, std::size_t position, std::uint16_t height = 24) {
  term::Buffer buf(term::Rect{0, 0, 80, height});
  term::Frame frame(buf);
  auto list = agents(n);
  draw_agent_chooser(frame, list, position);
  return buf;
}

// The popup wants 14 rows plus one per agent and stops at 24: three agents give 17, twelve would
// give 26 and stay at 24. On 40 rows the cap is the popup's own, not the screen's, and the top is
// (40 - 24) / 2 = 8.
TEST(DrawChooser, HeightFollowsTheAgentsUpToTheCap) {
  struct Case {
    std::size_t agents;
    std::uint16_t want_height;
  } cases[] = {{0, 14}, {3, 17}, {10, 24}, {12, 24}};
  for (const auto& c : cases) {
    auto buf = chooser(c.agents, 0, 40);
    EXPECT_EQ(popup_drawn(buf), (term::Rect{9, static_cast<std::uint16_t>((40 - c.want_height) / 2),
                                            62, c.want_height}))
        << c.agents;
  }
  // At the cap 20 lines fit inside: ten agents and all six other lines.
  auto buf = chooser(10, 10, 40);
  EXPECT_EQ(buf.at(11, 8 + 2 + 1 + 10 + 1 + 1).symbol(), "▸");  // "Custom command..."
}

TEST(DrawChooser, Screens) {
  App app = paired_app();
  app.tab = Tab::Config;
  app.mode = app_mode::ChooseAgent{.position = 0};
  EXPECT_SCREENS("chooser_none", app, kOverlaySizes);
  app.detected_agents = agents(3);
  app.mode = app_mode::ChooseAgent{.position = 1};
  EXPECT_SCREENS("chooser_three", app, kOverlaySizes);
  app.detected_agents = agents(10);
  app.mode = app_mode::ChooseAgent{.position = 10};
  EXPECT_SCREENS("chooser_ten_custom", app, kOverlaySizes);
}

TEST(DrawCustomCommand, PlaceholderAndTyped) {
  App app = paired_app();
  app.tab = Tab::Config;
  app.mode = app_mode::EditCustomCommand{.input = new_text_input("")};
  EXPECT_SCREENS("custom_command_empty", app, kOverlaySizes);
  app.mode = app_mode::EditCustomCommand{.input = new_text_input("h")};
  EXPECT_SCREENS("custom_command_typed", app, kOverlaySizes);
}

TEST(DrawRemoveConfirm, NamedAndUnnamed) {
  App app = app_with_record();
  app.mode = app_mode::ConfirmRemove{};
  EXPECT_SCREENS("remove_named", app, kOverlaySizes);
  // A fresh app replaces the old one together with its mode, so the mode has to be set again.
  app = paired_app();
  app.mode = app_mode::ConfirmRemove{};
  EXPECT_SCREENS("remove_this_harness", app, kOverlaySizes);
}

// Counts from the fixture's clock, so a negative value gives a pairing that has already expired.
// The secret has a text that would be easy to spot in a snapshot.
records::CreatedPairing pairing_expiring_in(std::int64_t seconds) {
  records::CreatedPairing p;
  p.code = "WXYZ-2345";
  p.device_secret = "secret-never-shown";
  p.expires_at = json::Timestamp::from_unix(fixture_now().unix_seconds() + seconds);
  return p;
}

TEST(DrawPairing, Screens) {
  App app = unpaired_app();
  app.tick = 11;  // spinner frame 3
  app.mode = app_mode::Pairing{.pairing = pairing_expiring_in(600)};
  EXPECT_SCREENS("pairing", app, kOverlaySizes);
}

// Minutes are whole and do not go below zero: 90 s is 1, 59 s is 0, and an hour past expiry is
// still 0.
TEST(DrawPairing, MinutesLeft) {
  const auto now = fixture_now();
  struct Case {
    std::int64_t seconds;
    std::int64_t want;
  } cases[] = {{90, 1}, {60, 1}, {59, 0}, {0, 0}, {-1, 0}, {-3'600, 0}, {600, 10}};
  for (const auto& c : cases)
    EXPECT_EQ(minutes_left(now, json::Timestamp::from_unix(now.unix_seconds() + c.seconds)), c.want)
        << c.seconds;
  // A fraction short of a minute is no minute.
  EXPECT_EQ(minutes_left(json::Timestamp::from_unix(now.unix_seconds(), 1),
                         json::Timestamp::from_unix(now.unix_seconds() + 60)),
            0);
  // An expiry far off stays exact.
  auto far = json::Timestamp::parse("9999-12-31T23:59:59Z").value();
  EXPECT_EQ(minutes_left(now, far), (far.unix_seconds() - now.unix_seconds()) / 60);
}

// Row 0 is the first line inside the popup, two below its top edge, past border and padding. Two
// columns are left off at either side for the same reason, and trailing blanks are dropped so that
// expectations need no padding.
std::string pairing_row(const App& app, const records::CreatedPairing& pairing, std::uint16_t row,
                        std::uint16_t width = 80) {
  term::Buffer buf(term::Rect{0, 0, width, 24});
  term::Frame frame(buf);
  draw_pairing_popup(frame, app, pairing);
  std::string out;
  auto area = popup_drawn(buf);
  for (std::uint16_t x = area.x + 2; x + 2 < area.right(); ++x)
    out += buf.at(x, static_cast<std::uint16_t>(area.y + 2 + row)).symbol();
  while (out.ends_with(' ')) out.pop_back();
  return out;
}

TEST(DrawPairing, SpinnerExpiryAndWidth) {
  App app = unpaired_app();
  const char* frames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧"};
  // The eight frames repeat: tick 8 is back at frame 0 and tick 13 shows frame 5.
  for (std::uint64_t tick : {0u, 7u, 8u, 13u}) {
    app.tick = tick;
    EXPECT_EQ(pairing_row(app, pairing_expiring_in(90), 7),
              std::string("  ") + frames[tick % 8] + " Waiting for approval · Expires in 1 min")
        << tick;
  }
  EXPECT_TRUE(pairing_row(app, pairing_expiring_in(59), 7).ends_with("Expires in 0 min"));
  EXPECT_TRUE(pairing_row(app, pairing_expiring_in(-30), 7).ends_with("Expires in 0 min"));
  // The link is the web address without its trailing "/", then the page and
  // the code unchanged; the popup is 12 columns wider than it.
  const std::string link = "https://tessil.example.test/app/settings/harness?pair=WXYZ-2345";
  EXPECT_EQ(pairing_row(app, pairing_expiring_in(90), 2), "  link  " + link);
  term::Buffer buf(term::Rect{0, 0, 100, 24});
  term::Frame frame(buf);
  draw_pairing_popup(frame, app, pairing_expiring_in(90));
  // The link has 63 characters; 8 columns for "  link  " and 4 for borders and padding make 75.
  EXPECT_EQ(popup_drawn(buf).width, link.size() + 12);
  // On a narrow screen the popup is clamped and the link is cut at its border.
  EXPECT_EQ(pairing_row(app, pairing_expiring_in(90), 2, 40), "  link  https://tessil.example.tes");
}

}  // namespace
}  // namespace tessild::tui::draw
