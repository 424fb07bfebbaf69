// The whole program in tmux where what it leans on misbehaves: a FIFO in
// place of a file it writes, a service that takes a request and never
// answers, a clipboard command that hangs, a link that stalls a paste.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/tmux_panel.hpp"
#include "support/fake_service.hpp"
#include "support/serving_scenario.hpp"

// Its own namespace: the file's helpers share names with other tests' in a
// unity batch.
namespace tessild::cli::hostile_service_panel {
namespace {

using namespace tmux_test;
using test::scaled;
using test_support::FakeService;
using test_support::Json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPairingId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

bool exists_within(const fs::path& file, std::chrono::milliseconds limit) {
  for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(10ms))
    if (fs::exists(file)) return true;
  return false;
}

// Before the first frame the panel appends to the update log: a FIFO there
// must not hold the start.
TEST_F(TmuxPanel, AFifoInPlaceOfTheUpdateLogHoldsNothing) {
  fs::create_directories(home / ".tessild" / "logs");
  const fs::path log = home / ".tessild" / "logs" / "update.log";
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  start({});
  ASSERT_TRUE(shows("Welcome to tessild.", scaled(5s)));
  keys("q");
  EXPECT_EQ(status(scaled(5s)), 0);
  expect_terminal_restored();
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Bytes that reach the pane after a gap.
struct Piece {
  std::chrono::milliseconds gap;
  std::string bytes;
};

struct ServicePanel : TmuxPanel {
  void start_service(Json rules) {
    fake.emplace(test_support::FAKE_SERVICE_PROGRAM,
                 test_support::FakeServiceOptions{Json{{"rules", std::move(rules)}}});
    fs::create_directories(config.parent_path());
    // The update check goes nowhere.
    extra_env = {"https_proxy=http://127.0.0.1:" + std::to_string(closed_port())};
  }

  std::string service_section() const {
    return fmt::format("[tessil]\napi_url = '{}'\nstorage_url = '{}'\nweb_url = '{}'\n",
                       fake->url("/api"), fake->url("/storage"), fake->url("/web"));
  }

  // Paired with the served harness. No script: the agent stays up, so the
  // link does and a mention waits on no reconnect's back-off.
  void write_paired_config(const std::string& token) const {
    write_file(
        config,
        fmt::format("[harness]\ncommand = \"hermes\"\nargs = []\n\n[workspace]\npath = "
                    "'{}'\n\n{}\n[credentials]\nharness_id = '{}'\ntoken = '{}'\n",
                    work.string(), service_section(), test_support::kServedHarnessId, token));
  }

  // A second after the request came, Ctrl+C ends the panel within one.
  void expect_ctrl_c_quits_at_once() const {
    std::this_thread::sleep_for(1s);
    const auto sent = Clock::now();
    keys("C-c");
    auto code = status(scaled(1s));
    ASSERT_TRUE(code) << "still running after Ctrl+C:\n" << screen();
    EXPECT_EQ(*code, 0);
    EXPECT_LT(Clock::now() - sent, scaled(1s));
    expect_terminal_restored();
  }

  // The Quickstart of a file with a custom command and the service: Hermes
  // chosen, "Create and pair" focused.
  void start_on_create_and_pair() {
    write_file(config,
               fmt::format("[harness]\ncommand = \"my-agent\"\n\n[workspace]\npath = '{}'\n\n{}",
                           work.string(), service_section()));
    start({});
    ASSERT_TRUE(shows("Custom: my-agent"));
    keys("Up Enter Down Down Down");
  }

  // The pieces into the pane as they are, neither marked as a paste by
  // tmux nor read as its key names, each after its gap.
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

// The service takes the pairing start and never answers: the panel draws,
// shows the request under way, says that a Ctrl+C waits for it and quits
// on a second at once.
TEST_F(ServicePanel, ASecondCtrlCQuitsAtOnceWhileThePairingStartIsNeverAnswered) {
  start_service(Json::array(
      {{{"method", "POST"}, {"path", "/storage/harness-pairings"}, {"action", "hang"}}}));
  start_on_create_and_pair();
  keys("Enter");
  ASSERT_TRUE(shows("asking the service for a pairing code", scaled(5s)));
  ASSERT_TRUE(fake->wait_for_request_to("/storage/harness-pairings", 1, scaled(5s)));
  keys("C-c");
  ASSERT_TRUE(shows("finishing the pairing start with the service", scaled(5s)));
  expect_ctrl_c_quits_at_once();
}

// Clipboard commands that hang hold neither the panel past their limits nor
// the serving core: a mention sent meanwhile is relayed at once. All three
// hang, so a copy that held the core would hold it for three limits, and
// the relay's bound is far from both that and a loaded machine's pace.
TEST_F(ServicePanel, HangingClipboardCommandsDelayNoRelay) {
  const std::string token = std::string(TESSILD_TEST_TOKEN_PREFIX) + "harness_token_secret";
  Json rules = test_support::serving_core_rules();
  for (auto& rule : test_support::pairing_rules({.pairing_id = kPairingId,
                    .code = "K7-QX",
                    .device_secret = "ds_secret",
                    .expires_at = "2099-01-01T00:00:00Z",
                    .pending = 1000,
                    .harness_id = test_support::kServedHarnessId,
                    .token = token}))
    rules.push_back(rule);
  for (auto& rule : test_support::session_call_rules()) rules.push_back(rule);
  start_service(std::move(rules));
  extra_env.push_back("DISPLAY=:79");
  write_paired_config(token);
  for (const char* name : {"wl-copy", "xclip", "xsel"})
    write_program(bin / name, "#!/bin/sh\ntouch " + quoted((dir / name).string() + ".started") +
                                  "\nexec sleep 10\n");
  start({});
  ASSERT_TRUE(shows("⏵ serving SSE"));
  ASSERT_TRUE(fake->wait_for_event("stream_opened", scaled(10s)));
  ASSERT_TRUE(fake->wait_for(
      [](const Json& e) {
        return e["event"] == "frame" &&
               e.value("payload", "").find("acp_ready") != std::string::npos;
      },
      scaled(10s)));
  // A new pairing while serving; its popup, then c.
  keys("p");
  ASSERT_TRUE(shows("K7-QX"));
  keys("c");
  ASSERT_TRUE(exists_within(dir / "wl-copy.started", scaled(5s)));
  const auto sent = Clock::now();
  fake->command(
      {{"cmd", "stream"}, {"events", Json::array({{{"data", test_support::mention_event()}}})}});
  ASSERT_TRUE(fake->wait_for(
      [](const Json& e) {
        return e["event"] == "request" && e["target"].get<std::string>().ends_with("/control");
      },
      scaled(10s)));
  // Held by the copy, it would come after about three limits.
  const auto relayed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  EXPECT_LT(relayed, std::min<std::chrono::milliseconds>(scaled(3s), 5s));
  // Each is given up at its limit, the next tried; then no "copied", the
  // operator is told.
  EXPECT_TRUE(shows("could not access the system clipboard", scaled(15s)));
  EXPECT_TRUE(fs::exists(dir / "xsel.started"));
  // q is no key of the pairing popup.
  keys("C-c");
  EXPECT_EQ(status(scaled(10s)), 0);
  expect_terminal_restored();
}

// Paired, with a service that takes the dashboard's requests and never
// answers: the panel draws at once and quits on Ctrl+C at once.
TEST_F(ServicePanel, CtrlCQuitsAtOnceWhileTheDashboardIsNeverAnswered) {
  const std::string token = std::string(TESSILD_TEST_TOKEN_PREFIX) + "harness_token_secret";
  start_service(
      Json::array({{{"method", "GET"}, {"prefix", "/storage/harnesses/me"}, {"action", "hang"}}}));
  write_paired_config(token);
  start({});
  ASSERT_TRUE(shows("Asking the service about this harness...", scaled(5s)));
  ASSERT_TRUE(fake->wait_for_request_to("/storage/harnesses/me", 1, scaled(5s)));
  expect_ctrl_c_quits_at_once();
}

// "see the log⏎" and "ready yes" hold d and y, which remove the harness in
// the panel; the second piece comes well after any pause of the decoder.
const std::vector<Piece> kStalled = {{0ms, "\x1b[200~see the log\r"},
                                     {800ms, "ready yes\x1b[201~"}};
const std::vector<Piece> kNested = {{0ms, "\x1b[200~A \x1b[200~B \x1b[201~ready yes\x1b[201~"}};
// The stall lands between the Esc of the start marker and its rest.
const std::vector<Piece> kStartStalled = {{0ms, "\x1b"},
                                          {800ms, "[200~see the log\rready yes\x1b[201~"}};

// A paired, serving panel: the paste is text for no input, so nothing of
// it acts; the removal is never asked for and the credentials stay.
TEST_F(ServicePanel, APasteCutByAStallOrHoldingAPasteIsNoKeysInThePanel) {
  const std::string token = std::string(TESSILD_TEST_TOKEN_PREFIX) + "harness_token_secret";
  Json rules = test_support::serving_core_rules();
  rules.push_back({{"method", "DELETE"}, {"path", "/storage/harnesses/me"}, {"status", 204}});
  start_service(std::move(rules));
  const struct {
    const char* name;
    const std::vector<Piece>& pieces;
    const char* notice;
  } cases[] = {{"stalled", kStalled, "paste ended"},
               {"nested", kNested, nullptr},
               {"start marker stalled", kStartStalled, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_server();
    write_paired_config(token);
    const std::string file = read_file(config);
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
// late piece presses nothing; the q after the paste is a key and quits.
TEST_F(ServicePanel, APasteCutByAStallPressesNothingOnTheQuickstart) {
  start_service(Json::array(
      {{{"method", "POST"}, {"path", "/storage/harness-pairings"}, {"action", "hang"}}}));
  start_on_create_and_pair();
  send({{0ms, "\x1b[200~see the log"}, {800ms, "\rready yes\x1b[201~q"}});
  EXPECT_EQ(status(scaled(5s)), 0);
  EXPECT_EQ(requests("POST", "/storage/harness-pairings"), 0);
  expect_terminal_restored();
}

}  // namespace
}  // namespace tessild::cli::hostile_service_panel
