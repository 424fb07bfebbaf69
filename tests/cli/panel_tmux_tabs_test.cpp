// The panel of a paired machine in tmux, serving against the fake service:
// the frame across resizes, the Logs tab's tail and the Config tab.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/text.hpp"
#include "cli/service_process.hpp"
#include "cli/tmux_panel.hpp"
#include "support/fake_service.hpp"
#include "support/serving_scenario.hpp"

namespace tessild::cli {
namespace {

using namespace tmux_test;
using test::scaled;
using test_support::FakeService;
using test_support::Json;

bool has_log_timestamp(std::string_view text) {
  // 2026-11-10T08:15:30.123456Z
  return text.size() > 27 && text[4] == '-' && text[10] == 'T' && text[19] == '.' &&
         text[26] == 'Z';
}

class PanelTabsInTmux : public TmuxPanel {
 protected:
  void SetUp() override {
    TmuxPanel::SetUp();
    if (IsSkipped()) return;
    fake_.emplace(
        test_support::FAKE_SERVICE_PROGRAM,
        test_support::FakeServiceOptions{Json{{"rules", test_support::serving_core_rules()}}});
    // Nothing of the panel may reach past loopback: no update checks, and
    // any https request ends at a closed port.
    extra_env = {"TESSILD_NO_UPDATE=1",
                 "https_proxy=http://127.0.0.1:" + std::to_string(closed_port()),
                 "no_proxy=127.0.0.1"};
  }

  // A file the panel takes as paired: it goes straight to the App and serves.
  void write_paired_config(const fs::path& workspace) {
    fs::create_directories(workspace);
    fs::create_directories(config.parent_path());
    write_file(config,
               fmt::format("[harness]\ncommand = 'hermes'\nargs = []\n\n"
                           "[workspace]\npath = '{}'\n\n"
                           "[tessil]\napi_url = '{}'\nstorage_url = '{}'\nweb_url = '{}'\n\n"
                           "[credentials]\nharness_id = '{}'\ntoken = '{}'\n",
                           workspace.string(), fake_->url("/api"), fake_->url("/storage"),
                           fake_->url("/web"), test_support::kServedHarnessId,
                           std::string(TESSILD_TEST_TOKEN_PREFIX) + "harness_token_secret"));
  }

  void start_serving(int width = 80, int height = 24) {
    start({}, width, height);
    ASSERT_TRUE(shows("⏵ serving SSE"));
    ASSERT_TRUE(shows("● connected"));
  }

  // The screen once `done` holds for its rows; the last screen otherwise.
  template <class Done>
  std::pair<bool, std::vector<std::string>> rows_once(
      Done done, std::chrono::milliseconds limit = scaled(std::chrono::seconds(5))) const {
    std::vector<std::string> rows;
    for (auto until = std::chrono::steady_clock::now() + limit;;) {
      rows = screen_rows(screen());
      if (done(rows)) return {true, rows};
      if (std::chrono::steady_clock::now() >= until) return {false, rows};
      std::this_thread::sleep_for(10ms);
    }
  }

  void quit() {
    keys("q");
    EXPECT_EQ(status(scaled(10s)), 0);
    expect_terminal_restored();
  }

  std::optional<FakeService> fake_;
};

std::string rows_text(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += r + "\n";
  return out;
}

// A whole frame of the size: as many rows as the window has, none wider;
// at a usable width the header's box and the four tabs span it.
bool is_whole_frame(const std::vector<std::string>& rows, std::size_t width, std::size_t height) {
  if (rows.size() != height) return false;
  for (const auto& r : rows)
    if (row_columns(r) > width) return false;
  auto spans = [&](const std::string& row, std::string_view first, std::string_view last) {
    return row.starts_with(first) && row.ends_with(last) && row_columns(row) == width;
  };
  if (!spans(rows[0], "╭", "╮") || !spans(rows[1], "│ tessild ", "│") || !spans(rows[2], "╰", "╯"))
    return false;
  if (width < 80) return true;
  return rows[1].starts_with("│ tessild  box-7  ● connected  ⏵ serving SSE  pid ") &&
         rows[3].starts_with("  1 Overview  │  2 Sessions  │  3 Config  │  4 Logs") &&
         rows[4].starts_with("╭ Harness ");
}

TEST_F(PanelTabsInTmux, TheFrameFollowsEachSizeWhileServing) {
  write_paired_config(work);
  start_serving();
  struct Size {
    std::size_t width, height;
  };
  for (auto [width, height] : {Size{80, 24}, Size{200, 60}, Size{20, 5}, Size{80, 24}}) {
    SCOPED_TRACE(fmt::format("{}x{}", width, height));
    // resize-window sets the window's size to manual, which a detached
    // session needs to take it.
    tmux(fmt::format("resize-window -t panel -x {} -y {}", width, height));
    auto [whole, rows] = rows_once([&](const auto& r) { return is_whole_frame(r, width, height); });
    EXPECT_TRUE(whole) << rows_text(rows);
  }
  quit();
}

// The Logs panel's rows inside its borders, without the borders and their
// padding.
std::optional<std::vector<std::string>> logs_panel_rows(const std::vector<std::string>& rows) {
  std::size_t top = 0;
  while (top < rows.size() && !rows[top].starts_with("╭ Daemon logs ")) ++top;
  if (top == rows.size()) return std::nullopt;
  std::vector<std::string> inside;
  for (std::size_t i = top + 1; i < rows.size() && !rows[i].starts_with("╰"); ++i) {
    std::string_view row = rows[i];
    if (!row.starts_with("│ ") || !row.ends_with("│")) return std::nullopt;
    row.remove_prefix(std::string_view("│ ").size());
    row.remove_suffix(std::string_view("│").size());
    while (!row.empty() && row.back() == ' ') row.remove_suffix(1);
    inside.emplace_back(row);
  }
  return inside;
}

TEST_F(PanelTabsInTmux, TheLogsTabEndsWithTheNewestLine) {
  extra_env.push_back("TESSILD_LOG=debug");
  write_paired_config(work);
  start_serving();
  ASSERT_TRUE(fake_->wait_for_event("stream_opened", scaled(10s)));
  keys("4");
  ASSERT_TRUE(shows("╭ Daemon logs "));

  // Each event that is no trigger is a debug line: many more than fit.
  fake_->command(
      {{"cmd", "stream"}, {"events", Json::array({{{"data", "not a trigger"}}})}, {"repeat", 40}});
  constexpr std::string_view kSkipped = " DEBUG tessild::outbound::stream: undecodable SSE";
  // 24 rows less the header, tabs and bottom row, less the borders.
  constexpr std::size_t kInside = 24 - 5 - 2;
  std::vector<std::string> before;
  auto [filled, rows] = rows_once([&](const auto& r) {
    auto inside = logs_panel_rows(r);
    if (!inside || inside->size() != kInside) return false;
    for (const auto& line : *inside)
      if (line.find(kSkipped) == std::string::npos) return false;
    before = *inside;
    return true;
  });
  ASSERT_TRUE(filled) << rows_text(rows);
  // A frame may come while the chunk's events are still being logged: wait
  // until the rows stay as they are for a few ticks, so that no later
  // debug line moves them.
  for (auto until = std::chrono::steady_clock::now() + scaled(5s);;) {
    std::this_thread::sleep_for(400ms);
    rows = screen_rows(screen());
    auto now = logs_panel_rows(rows);
    ASSERT_TRUE(now) << rows_text(rows);
    if (*now == before) break;
    before = *now;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << rows_text(rows);
  }
  for (const auto& row : rows) EXPECT_LE(row_columns(row), 80u) << rows_text(rows);
  // Oldest first: each row's time is no earlier than the one above.
  for (std::size_t i = 0; i < before.size(); ++i) {
    ASSERT_TRUE(has_log_timestamp(before[i])) << before[i];
    if (i > 0) {
      EXPECT_LE(before[i - 1].substr(0, 27), before[i].substr(0, 27)) << rows_text(rows);
    }
  }

  // A later record takes the last row, and the rest moves up by one. Its
  // message lies past the right border.
  constexpr std::string_view kDropped = "  WARN agent_runtime_protocol::outbound::websocke";
  fake_->command({{"cmd", "ws_send"}, {"text", "not a runtime message"}});
  const auto sent = std::chrono::steady_clock::now();
  auto [shown, after_rows] = rows_once(
      [&](const auto& r) {
        auto inside = logs_panel_rows(r);
        return inside && !inside->empty() && inside->back().find(kDropped) != std::string::npos;
      },
      scaled(1s));
  const auto waited = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(shown) << rows_text(after_rows);
  EXPECT_LT(waited, scaled(1s));
  auto after = *logs_panel_rows(after_rows);
  ASSERT_EQ(after.size(), kInside);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.end() - 1),
            std::vector<std::string>(before.begin() + 1, before.end()))
      << rows_text(after_rows);
  quit();
}

TEST_F(PanelTabsInTmux, TheConfigTabShowsAWideWorkspaceWhole) {
  const fs::path workspace = dir / "作業-ü";
  write_paired_config(workspace);
  start_serving();
  keys("3");
  ASSERT_TRUE(shows("tessild.toml  ·  " + config.string()));
  auto [found, rows] = rows_once([&](const auto& r) {
    for (const auto& row : r)
      if (row.find("Workspace") != std::string::npos) return true;
    return false;
  });
  ASSERT_TRUE(found) << rows_text(rows);
  for (const auto& row : rows) {
    if (row.find("Workspace") == std::string::npos) continue;
    // The value in its column, whole, and the border still at the edge:
    // each wide character took its two columns.
    EXPECT_EQ(row, "│   Workspace     " + workspace.string() +
                       std::string(80 - 19 - row_columns(workspace.string()), ' ') + "│")
        << rows_text(rows);
    EXPECT_EQ(row_columns(row), 80u) << row;
  }
  quit();
}

}  // namespace
}  // namespace tessild::cli
