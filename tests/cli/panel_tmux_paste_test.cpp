// The whole program in tmux with bracketed pastes that a slow link cuts
// apart or that hold a paste themselves: no byte of one acts as a key, in
// the panel of a paired machine or on the Quickstart.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/tmux_panel.hpp"
#include "support/fake_service.hpp"
#include "support/serving_scenario.hpp"

// Its own namespace: the file's helpers share names with other tests' in a
// unity batch.
namespace tessild::cli::paste_panel {
namespace {

using namespace tmux_test;
using test::scaled;
using test_support::FakeService;
using test_support::Json;

// Bytes that reach the pane after a gap.
struct Piece {
  std::chrono::milliseconds gap;
  std::string bytes;
};

struct PastePanel : TmuxPanel {
  void start_service(Json rules) {
    fake.emplace(test_support::FAKE_SERVICE_PROGRAM,
                 test_support::FakeServiceOptions{Json{{"rules", std::move(rules)}}});
    fs::create_directories(config.parent_path());
    extra_env = {"https_proxy=http://127.0.0.1:" + std::to_string(closed_port()),
                 "no_proxy=127.0.0.1"};
  }

  std::string service_section() const {
    return fmt::format("[tessil]\napi_url = '{}'\nstorage_url = '{}'\nweb_url = '{}'\n",
                       fake->url("/api"), fake->url("/storage"), fake->url("/web"));
  }

  // The pieces into the pane as they are, neither marked as a paste by
  // tmux nor read as its key names.
  void send(const std::vector<Piece>& pieces) {
    for (const auto& p : pieces) {
      std::this_thread::sleep_for(p.gap);
      paste(p.bytes, false);
    }
  }

  int requests(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& r : fake->requests())
      if (r.value("method", "") == method && r.value("target", "") == path) ++n;
    return n;
  }

  std::optional<FakeService> fake;
};

// "see the log⏎" and "ready yes" hold d and y, which remove the harness in
// the panel; the second piece comes well after any pause of the decoder.
const std::vector<Piece> kStalled = {{0ms, "\x1b[200~see the log\r"},
                                     {800ms, "ready yes\x1b[201~"}};
const std::vector<Piece> kNested = {{0ms, "\x1b[200~A \x1b[200~B \x1b[201~ready yes\x1b[201~"}};

// A paired, serving panel: the paste is text for no input, so nothing of
// it acts; the removal is never asked for and the credentials stay.
TEST_F(PastePanel, APasteCutByAStallOrHoldingAPasteIsNoKeysInThePanel) {
  const std::string token = std::string(TESSILD_TEST_TOKEN_PREFIX) + "harness_token_secret";
  Json rules = test_support::serving_core_rules();
  rules.push_back({{"method", "DELETE"}, {"path", "/storage/harnesses/me"}, {"status", 204}});
  start_service(std::move(rules));
  const std::string file = fmt::format(
      "[harness]\ncommand = \"hermes\"\nargs = []\n\n[workspace]\npath = "
      "'{}'\n\n{}\n[credentials]\nharness_id = '{}'\ntoken = '{}'\n",
      work.string(), service_section(), test_support::kServedHarnessId, token);
  const struct {
    const char* name;
    const std::vector<Piece>& pieces;
    const char* notice;
  } cases[] = {{"stalled", kStalled, "paste ended"}, {"nested", kNested, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_server();
    write_file(config, file);
    start({});
    ASSERT_TRUE(shows("⏵ serving SSE"));
    send(c.pieces);
    // A paste announced while it came says when it ended; one that came
    // whole is followed by a key, which acts only after it.
    if (c.notice) {
      EXPECT_TRUE(shows(c.notice, scaled(5s)));
    } else {
      keys("4");
      EXPECT_TRUE(shows("╭ Daemon logs", scaled(5s)));
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(requests("DELETE", "/storage/harnesses/me"), 0);
    EXPECT_EQ(read_file(config), file);
    const std::string now = screen();
    EXPECT_EQ(now.find("Remove harness"), std::string::npos) << now;
    EXPECT_EQ(now.find("ready"), std::string::npos) << now;
    keys("q");
    EXPECT_EQ(status(), 0);
    expect_terminal_restored();
  }
}

// The Quickstart with "Create and pair" focused: the Enter in the paste's
// late piece presses nothing; the operator's own Enter then does.
TEST_F(PastePanel, APasteCutByAStallPressesNothingOnTheQuickstart) {
  start_service(Json::array(
      {{{"method", "POST"}, {"path", "/storage/harness-pairings"}, {"action", "hang"}}}));
  write_file(config,
             fmt::format("[harness]\ncommand = \"my-agent\"\n\n[workspace]\npath = '{}'\n\n{}",
                         work.string(), service_section()));
  start({});
  ASSERT_TRUE(shows("Custom: my-agent"));
  // Hermes chosen, then down to "Create and pair".
  keys("Up Enter Down Down Down");
  send({{0ms, "\x1b[200~see the log"}, {800ms, "\rready yes\x1b[201~q"}});
  // The q after the paste is a key: it quits, and no pairing was asked for.
  EXPECT_EQ(status(scaled(5s)), 0);
  EXPECT_EQ(requests("POST", "/storage/harness-pairings"), 0);
  expect_terminal_restored();
}

}  // namespace
}  // namespace tessild::cli::paste_panel
