// The whole program in tmux, from its first run to its failures.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "cli/service_process.hpp"
#include "cli/tmux_panel.hpp"
#include "config/load.hpp"

namespace tessild::cli {
namespace {

using namespace tmux_test;
using PanelInTmux = TmuxPanel;
using test::scaled;

TEST_F(PanelInTmux, FirstRunWritesTheTemplateAndTriesToPair) {
  extra_env = {"https_proxy=http://127.0.0.1:" + std::to_string(closed_port())};
  start({});
  ASSERT_TRUE(shows("Welcome to tessild."));
  auto first = screen();
  // Hermes is a row of the Discovered panel, below its title.
  const auto discovered = first.find(" Discovered ");
  ASSERT_NE(discovered, std::string::npos) << first;
  EXPECT_NE(first.find("Hermes Agent", discovered), std::string::npos) << first;
  EXPECT_NE(first.find(work.string()), std::string::npos) << first;

  keys("Enter Down Down Down Enter");
  ASSERT_TRUE(shows("pairing failed to start: could not reach the service to start pairing"));
  auto text = read_file(config);
  EXPECT_NE(text.find('#'), std::string::npos) << text;
  EXPECT_NE(text.find("command = \"hermes\""), std::string::npos) << text;
  EXPECT_NE(text.find("args = [\"acp\"]"), std::string::npos) << text;
  auto loaded = config::load_config(config);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->workspace.path, work);
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  keys("q");
  EXPECT_EQ(status(), 0);
  expect_terminal_restored();
  // The alternate screen was left.
  EXPECT_NE(pane_bytes_with("\x1b[?1049l", scaled(5s)).find("\x1b[?1049l"), std::string::npos);
}

TEST_F(PanelInTmux, QuittingTheQuickstartWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(PanelInTmux&)> quit;
  };
  // Ctrl+C as a key, and the signals another process would send.
  const std::vector<Case> cases = {
      {"ctrl+c", [](PanelInTmux& t) { t.keys("C-c"); }},
      {"q", [](PanelInTmux& t) { t.keys("q"); }},
      {"SIGTERM", [](PanelInTmux& t) { ::kill(t.pid(), SIGTERM); }},
      {"SIGINT", [](PanelInTmux& t) { ::kill(t.pid(), SIGINT); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PanelInTmux& t = *this;
    new_server();
    t.start({});
    ASSERT_TRUE(shows("Welcome to tessild.", scaled(10s)));
    c.quit(t);
    EXPECT_EQ(status(scaled(5s)), 0);
    expect_terminal_restored();
    EXPECT_FALSE(fs::exists(config));
    auto after = screen();
    EXPECT_EQ(after.find("tessild:"), std::string::npos) << after;
    EXPECT_EQ(after.find("error"), std::string::npos) << after;
  }
}

TEST_F(PanelInTmux, FailuresArePrintedOnTheRestoredTerminal) {
  fs::create_directories(config.parent_path());
  write_file(config, "not toml [");
  record_from_first_byte();
  start({});
  EXPECT_EQ(status(scaled(10s)), 1);
  expect_terminal_restored();
  // The path may wrap at 80 columns: the joined screen holds it whole.
  const std::string message = "tessild exited with an error: invalid config at " + config.string();
  EXPECT_TRUE(shows("tessild exited with an error: invalid config at ", scaled(5s)));
  auto joined = tmux("capture-pane -p -J -t panel");
  EXPECT_NE(joined.find(message), std::string::npos) << joined;
  // The error comes after the alternate screen was left.
  auto bytes = pane_bytes_with(message, scaled(5s));
  auto left = bytes.find("\x1b[?1049l");
  auto error = bytes.find(message);
  ASSERT_NE(error, std::string::npos) << bytes;
  EXPECT_LT(left, error) << bytes;
}

TEST_F(PanelInTmux, StandardOutputThatIsNoTerminalIsRefused) {
  start({}, 80, 24, "> " + (dir / "out").string());
  EXPECT_EQ(status(scaled(10s)), 1);
  ASSERT_TRUE(shows("tessild: failed to initialize terminal: ", scaled(5s)));
  // The whole message, though it wraps at 80 columns.
  auto joined = tmux("capture-pane -p -J -t panel");
  EXPECT_NE(joined.find("tessild: failed to initialize terminal: standard input and output are "
                        "not one terminal"),
            std::string::npos)
      << joined;
  EXPECT_TRUE(fs::exists(dir / "out"));
  EXPECT_EQ(read_file(dir / "out"), "");
  EXPECT_EQ(read_file(dir / "stty.before"), read_file(dir / "stty.after"));
}

TEST_F(PanelInTmux, ACrashGivesTheTerminalBack) {
  start({});
  ASSERT_TRUE(shows("Welcome to tessild."));
  ::kill(pid(), SIGSEGV);
  EXPECT_EQ(status(), 128 + SIGSEGV);
  ASSERT_TRUE(fs::exists(dir / "stty.after"));
  EXPECT_EQ(read_file(dir / "stty.before"), read_file(dir / "stty.after"));
}

// At 20x5 the card is 18x3 with no room inside but the header row, cut at
// its edge; the hints below it are cut at the screen's.
TEST_F(PanelInTmux, ATinyTerminalDrawsAndQuits) {
  start({}, 20, 5);
  ASSERT_TRUE(shows("╚════════════════╝", scaled(10s)));
  auto tiny = screen();
  EXPECT_NE(
      tiny.find(
          " ╔ Quickstart ════╗\n ║   TESSIL   We  ║\n ╚════════════════╝\n  ↑↓/jk select   En"),
      std::string::npos)
      << tiny;
  for (std::size_t at = 0, end; at < tiny.size(); at = end + 1) {
    end = tiny.find('\n', at);
    if (end == std::string::npos) end = tiny.size();
    std::size_t columns = 0;
    for (std::size_t i = at; i < end; ++i)
      columns += (static_cast<unsigned char>(tiny[i]) & 0xC0) != 0x80;
    EXPECT_LE(columns, 20u) << tiny;
  }
  keys("q");
  EXPECT_EQ(status(scaled(5s)), 0);
  expect_terminal_restored();
}

TEST_F(PanelInTmux, AWideWorkspaceIsShownWhole) {
  work = dir / "作業-ü";
  fs::create_directories(work);
  start({});
  ASSERT_TRUE(shows(work.string()));
  // Whole and in its place: each row that holds the path ends at the card's
  // right border, as wide as the card's top, so each wide character took
  // its two columns and none was cut.
  auto text = screen();
  auto columns = [](std::string_view row) {
    while (!row.empty() && row.back() == ' ') row.remove_suffix(1);
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < row.size();)
      n += static_cast<std::size_t>(
          std::max(0, text::char_columns(text::next_char_lossy(row, pos))));
    return n;
  };
  std::vector<std::string_view> rows;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = std::min(text.find('\n', at), text.size());
    rows.emplace_back(std::string_view(text).substr(at, end - at));
  }
  auto top = std::find_if(rows.begin(), rows.end(),
                          [](std::string_view r) { return r.find("╔ Quickstart") != r.npos; });
  ASSERT_NE(top, rows.end()) << text;
  std::size_t holding = 0;
  for (auto row : rows) {
    if (row.find(work.string()) == row.npos) continue;
    ++holding;
    EXPECT_EQ(columns(row), columns(*top)) << text;
    EXPECT_TRUE(row.substr(0, row.find_last_not_of(' ') + 1).ends_with("║")) << text;
  }
  EXPECT_GE(holding, 1u) << text;
  keys("q");
  EXPECT_EQ(status(), 0);
  expect_terminal_restored();
}

}  // namespace
}  // namespace tessild::cli
