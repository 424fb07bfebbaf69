// The whole program in tmux with what the service sends at the screen:
// names whose width terminals count apart, a pairing code that holds
// control characters, and clipboard commands that never end.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "cli/tmux_panel.hpp"
#include "platform/clipboard.hpp"
#include "support/fake_service.hpp"
#include "support/processes.hpp"
#include "support/serving_scenario.hpp"

// Its own namespace: the file's helpers share names with other tests' in a
// unity batch.
namespace tessild::cli::screen_panel {
namespace {

using namespace tmux_test;
using test::scaled;
using test_support::FakeService;
using test_support::Json;
using Clock = std::chrono::steady_clock;

// A family joined by zero-width joiners: tmux draws it in two columns, most
// other terminals in six. row_columns counts such a cell as its code points,
// more than tmux drew.
constexpr std::string_view kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
// What the panel draws of it: the three, side by side.
constexpr std::string_view kFamilyShown = "\U0001F468\U0001F469\U0001F467";

// Rows that open with a border close with one at the last column, and no
// row is wider than the pane.
std::optional<std::string> misaligned_row(const std::vector<std::string>& rows, std::size_t width) {
  for (const auto& row : rows) {
    const std::size_t columns = row_columns(row);
    if (columns > width) return fmt::format("{} columns: {}", columns, row);
    for (auto [open, close] : {std::pair{"╭", "╮"}, {"│", "│"}, {"╰", "╯"}})
      if (row.starts_with(open) && (!row.ends_with(close) || columns != width))
        return fmt::format("{} columns, ends off its border: {}", columns, row);
  }
  return std::nullopt;
}

std::string rows_text(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += r + "\n";
  return out;
}

// Characters of the screen that no row may hold: those whose width
// terminals disagree on and the bidi controls.
std::optional<std::string> undrawable_character(const std::vector<std::string>& rows) {
  for (const auto& row : rows) {
    for (std::size_t pos = 0; pos < row.size();) {
      const char32_t c = text::next_char_lossy(row, pos);
      if (text::is_width_ambiguous(c) || text::is_bidi_control(c))
        return fmt::format("U+{:04X} in: {}", static_cast<unsigned>(c), row);
    }
  }
  return std::nullopt;
}

// The bidi controls, in a name that an override would show as
// "invoiceexe.jpg" and whose isolates and embeddings are left open.
constexpr std::string_view kBidi =
    "invoice\u202Egpj.exe\u2066\u2067\u2068\u202A\u202B\u202D\u061C\u200E\u200F\u2069\u202C";
constexpr std::string_view kBidiShown = "invoicegpj.exe";

// The live processes of the session that `leader` opened (a clipboard
// command starts in a session of its own).
std::vector<pid_t> session_processes(pid_t leader) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !text::is_ascii_digit(name[0])) continue;
    // A line read, never the file whole: a process that ends meanwhile
    // makes the read fail, which only a stream's own read absorbs.
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long ppid = 0, group = 0, session = 0;
    if (!(fields >> state >> ppid >> group >> session)) continue;
    if (state != 'Z' && session == leader) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

struct ScreenPanel : TmuxPanel {
  void start_service(Json rules) {
    fake.emplace(test_support::FAKE_SERVICE_PROGRAM,
                 test_support::FakeServiceOptions{Json{{"rules", std::move(rules)}}});
    fs::create_directories(config.parent_path());
    extra_env = {"https_proxy=http://127.0.0.1:" + std::to_string(closed_port()),
                 "no_proxy=127.0.0.1"};
  }

  void write_paired_config() const {
    write_file(config,
               fmt::format("[harness]\ncommand = \"hermes\"\nargs = []\n\n[workspace]\npath = "
                           "'{}'\n\n[tessil]\napi_url = '{}'\nstorage_url = '{}'\nweb_url = "
                           "'{}'\n\n[credentials]\nharness_id = '{}'\ntoken = '{}'\n",
                           work.string(), fake->url("/api"), fake->url("/storage"),
                           fake->url("/web"), test_support::kServedHarnessId, token));
  }

  // The serving core's rules with a pairing whose start answers `code`.
  Json pairing_with_code(std::string_view code) const {
    Json rules = test_support::serving_core_rules();
    for (auto& rule : test_support::pairing_rules({.pairing_id = kPairingId,
                      .code = code,
                      .device_secret = "ds_secret",
                      .expires_at = "2099-01-01T00:00:00Z",
                      .pending = 1000,
                      .harness_id = test_support::kServedHarnessId,
                      .token = token}))
      rules.push_back(rule);
    return rules;
  }

  // The screen's rows once two captures a tick apart agree.
  std::vector<std::string> settled_rows() const {
    std::string last = screen();
    for (auto until = Clock::now() + scaled(5s); Clock::now() < until;) {
      std::this_thread::sleep_for(300ms);
      std::string now = screen();
      if (now == last) break;
      last = std::move(now);
    }
    return screen_rows(last);
  }

  // Serving with the harness, its bound agent and a session named with
  // `family`, each tab drawn over each of the others.
  void expect_every_tab_aligned(const std::string& family) {
    const std::string harness = R"({"id":")" + std::string(test_support::kServedHarnessId) +
                                R"(","kind":"local","name":"box )" + family +
                                R"( seven","owner":{"type":"user","user_id":"u1"},)"
                                R"("created_by":"ada )" +
                                family +
                                R"(","created_at":"2026-01-02T03:04:05Z",)"
                                R"("updated_at":"2026-01-02T03:04:05Z","connected":true})";
    const std::string agents = R"([{"bot_id":")" + std::string(test_support::kBoundBotId) +
                               R"(","name":"Scout )" + family + R"(","handle":"scout"}])";
    const std::string sessions =
        R"([{"session_id":"c0ffee00-1234-4abc-9def-0123456789ab","bot_id":")" +
        std::string(test_support::kBoundBotId) + R"(","bot_name":"Scout )" + family +
        R"(","bot_handle":"scout","name":"Look at )" + family +
        R"( doc-7","status":"event","model":"opus","owner_id":"u-1",)"
        R"("created_at":"2026-01-02T03:04:05Z","modified_at":"2026-01-02T03:04:06Z"}])";
    Json rules = Json::array({
        {{"method", "GET"}, {"path", "/storage/harnesses/me"}, {"body", harness}},
        {{"method", "GET"}, {"path", "/storage/harnesses/me/agents"}, {"body", agents}},
        {{"method", "GET"}, {"path", "/storage/harnesses/me/sessions"}, {"body", sessions}},
    });
    for (auto& rule : test_support::serving_core_rules()) rules.push_back(rule);
    start_service(std::move(rules));
    write_paired_config();
    constexpr std::size_t kWidth = 100, kHeight = 30;
    start({}, kWidth, kHeight);
    ASSERT_TRUE(shows("⏵ serving SSE"));
    ASSERT_TRUE(shows(" seven  "));

    struct Tab {
      const char* key;
      const char* shows;
    };
    // Each tab twice, so that every one is drawn over each of the others.
    for (auto [key, text] :
         {Tab{"2", "Look at"}, Tab{"1", "Scout"}, Tab{"3", "Machine set on the web"},
          Tab{"4", "Daemon logs"}, Tab{"1", "Scout"}, Tab{"2", "Look at"}}) {
      SCOPED_TRACE(fmt::format("tab {}", key));
      keys(key);
      ASSERT_TRUE(shows(text));
      const auto drawn_over = settled_rows();
      if (auto row = misaligned_row(drawn_over, kWidth)) ADD_FAILURE() << *row;
      if (auto c = undrawable_character(drawn_over)) ADD_FAILURE() << *c;
      // A new size clears the screen and draws every cell anew.
      tmux(fmt::format("resize-window -t panel -x {} -y {}", kWidth - 1, kHeight));
      ASSERT_TRUE(shows(text));
      std::this_thread::sleep_for(300ms);
      tmux(fmt::format("resize-window -t panel -x {} -y {}", kWidth, kHeight));
      std::this_thread::sleep_for(300ms);
      const auto fresh = settled_rows();
      EXPECT_EQ(rows_text(drawn_over), rows_text(fresh));
      if (auto row = misaligned_row(fresh, kWidth)) ADD_FAILURE() << *row;
      if (auto c = undrawable_character(fresh)) ADD_FAILURE() << *c;
    }
  }

  void quit() {
    keys("C-c");
    EXPECT_EQ(status(scaled(10s)), 0);
    expect_terminal_restored();
  }

  static constexpr std::string_view kPairingId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const std::string token = std::string(TESSILD_TEST_TOKEN_PREFIX) + "harness_token_secret";
  std::optional<FakeService> fake;
};

// The harness, its bound agent and a session all named with a joined emoji
// sequence, or with bidi controls: on every tab each row keeps to its
// columns and holds none of those characters, and what the frames drawn
// one over another left equals the same screen drawn fresh.
TEST_F(ScreenPanel, ANameOfCharactersLeftOutKeepsEveryTabAligned) {
  for (auto [name, shown] : {std::pair{kFamily, kFamilyShown}, std::pair{kBidi, kBidiShown}}) {
    SCOPED_TRACE(std::string(shown));
    new_server();
    expect_every_tab_aligned(std::string(name));
    if (HasFatalFailure()) return;
    EXPECT_TRUE(shows("box " + std::string(shown) + " seven"));
    quit();
  }
}

// A code holding ESC and BEL is no answer to show, copy or open: the start
// fails with a status that says why, and nothing reaches the clipboard or
// the browser.
TEST_F(ScreenPanel, APairingCodeWithControlCharactersIsRefused) {
  start_service(pairing_with_code(R"(K7\u001b]52;c;SGk=\u0007)"));
  write_paired_config();
  start({}, 200, 24);
  ASSERT_TRUE(shows("⏵ serving SSE"));
  keys("p");
  ASSERT_TRUE(fake->wait_for_request_to("/storage/harness-pairings", 1, scaled(5s)));
  std::this_thread::sleep_for(scaled(1s));
  // Were a popup open, c would copy its code.
  keys("c");
  std::this_thread::sleep_for(scaled(1s));
  EXPECT_FALSE(fs::exists(dir / "wl-copy.log"));
  EXPECT_FALSE(fs::exists(dir / "xdg-open.log"));
  EXPECT_TRUE(
      shows("pairing failed to start: could not read the pairing the service created: "
            "the pairing code holds the control character U+001B"));
  EXPECT_EQ(screen().find("K7"), std::string::npos) << screen();
  quit();
}

// Clipboard commands that never end hold nothing of the loop: the popup
// stays drawn while they run and past their limits the copy counts as
// failed; Esc closes the popup at once while they run, and ends them with
// the copy, which then reports nothing; quitting mid-copy ends them too.
TEST_F(ScreenPanel, EscClosesThePairingPopupWhileTheClipboardHangs) {
  start_service(pairing_with_code("K7-QX"));
  extra_env.push_back("DISPLAY=:79");
  write_paired_config();
  for (const char* name : {"wl-copy", "xclip", "xsel"})
    write_program(bin / name, "#!/bin/sh\necho $$ > " + quoted((dir / name).string() + ".pid") +
                                  "\nexec sleep 30\n");
  // The command that runs now, once it has started.
  auto running = [&](const char* name) {
    const auto file = dir / (std::string(name) + ".pid");
    for (auto until = Clock::now() + scaled(5s);
         test_support::read_pid_file(file) == 0 && Clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    return test_support::read_pid_file(file);
  };
  auto copy = [&] {
    for (const char* name : {"wl-copy", "xclip", "xsel"})
      fs::remove(dir / (std::string(name) + ".pid"));
    keys("c");
    return running("wl-copy");
  };
  start({}, 100, 30);
  ASSERT_TRUE(shows("⏵ serving SSE"));
  keys("p");
  ASSERT_TRUE(shows("K7-QX"));
  ASSERT_GT(copy(), 0);
  // Each command is given up at its limit, the next tried; then the
  // operator is told, the popup still open.
  EXPECT_TRUE(shows("could not access the system clipboard", scaled(15s)));
  EXPECT_GT(running("xsel"), 0);
  EXPECT_TRUE(shows("K7-QX"));

  const pid_t helper = copy();
  ASSERT_GT(helper, 0);
  const auto sent = Clock::now();
  keys("Escape");
  ASSERT_TRUE(shows("pairing abandoned; the code expires on its own", scaled(5s)));
  EXPECT_LT(Clock::now() - sent, 500ms);
  EXPECT_EQ(screen().find("K7-QX"), std::string::npos) << screen();
  for (auto until = Clock::now() + scaled(2s);
       test_support::process_alive(helper) && Clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(test_support::process_alive(helper));
  // Past the first command's limit, nothing came of the abandoned copy.
  std::this_thread::sleep_for(platform::kClipboardCommandLimit + 500ms);
  EXPECT_NE(screen().find("pairing abandoned; the code expires on its own"), std::string::npos)
      << screen();
  EXPECT_EQ(test_support::read_pid_file(dir / "xclip.pid"), 0);

  keys("p");
  ASSERT_TRUE(shows("K7-QX"));
  const pid_t last = copy();
  ASSERT_GT(last, 0);
  quit();
  EXPECT_FALSE(test_support::process_alive(last));
}

// The clipboard command is a wrapper that runs the real one without exec:
// at its limit the whole session it started ends, not its leader alone,
// and so does one under way when the panel quits.
TEST_F(ScreenPanel, AWrapperClipboardCommandEndsWithItsWholeTree) {
  start_service(pairing_with_code("K7-QX"));
  write_paired_config();
  const auto pid_file = dir / "wl-copy.pid";
  write_program(bin / "wl-copy",
                "#!/bin/sh\necho $$ > " + quoted(pid_file.string()) + "\nsleep 60\n");
  // The session of the command that runs now, once both of its processes
  // are up.
  auto copy = [&]() -> pid_t {
    fs::remove(pid_file);
    keys("c");
    for (auto until = Clock::now() + scaled(5s); Clock::now() < until;
         std::this_thread::sleep_for(10ms)) {
      const pid_t leader = test_support::read_pid_file(pid_file);
      if (leader > 0 && session_processes(leader).size() == 2) return leader;
    }
    return 0;
  };
  auto left_of = [&](pid_t leader) {
    auto left = session_processes(leader);
    for (auto until = Clock::now() + scaled(2s); !left.empty() && Clock::now() < until;
         left = session_processes(leader))
      std::this_thread::sleep_for(10ms);
    return left.size();
  };
  start({}, 100, 30);
  ASSERT_TRUE(shows("⏵ serving SSE"));
  keys("p");
  ASSERT_TRUE(shows("K7-QX"));
  const pid_t first = copy();
  ASSERT_GT(first, 0);
  EXPECT_TRUE(shows("could not access the system clipboard", scaled(10s)));
  EXPECT_EQ(left_of(first), 0u);
  const pid_t second = copy();
  ASSERT_GT(second, 0);
  quit();
  EXPECT_EQ(left_of(second), 0u);
}

}  // namespace
}  // namespace tessild::cli::screen_panel
