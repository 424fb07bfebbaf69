// The whole program in tmux with a slow service: what a key starts (a
// pairing start, a claim, a removal) finishes before the next key acts, and
// quitting waits for it, so that the service and the file agree.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/tmux_panel.hpp"
#include "support/fake_service.hpp"
#include "support/serving_scenario.hpp"

// Its own namespace: the file's helpers share names with other tests' in a
// unity batch.
namespace tessild::cli::ordered_panel {
namespace {

using namespace tmux_test;
using test::scaled;
using test_support::FakeService;
using test_support::Json;

constexpr std::string_view kPairingId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr int kSlowMs = 1500;

std::string claim_path() {
  return "/storage/harness-pairings/" + std::string(kPairingId) + "/claim";
}

Json pairing_start_rule(int delay_ms) {
  return {{"method", "POST"},
          {"path", "/storage/harness-pairings"},
          {"status", 201},
          {"delay_ms", delay_ms},
          {"body", R"({"pairing_id":")" + std::string(kPairingId) +
                       R"(","code":"K7-QX","device_secret":"ds_secret",)"
                       R"("expires_at":"2099-01-01T00:00:00Z","poll_interval_seconds":1})"}};
}

Json claimed_rule(const std::string& token, int delay_ms) {
  return {{"path", claim_path()},
          {"status", 200},
          {"delay_ms", delay_ms},
          {"body", R"({"harness":{"id":")" + std::string(test_support::kServedHarnessId) +
                       R"(","kind":"local","name":"box-7","owner":{"type":"user","user_id":"u1"},)"
                       R"("created_by":"ada","created_at":"2026-01-02T03:04:05Z",)"
                       R"("updated_at":"2026-01-02T03:04:05Z","connected":false},"token":")" +
                       token + R"("})"}};
}

struct SlowService : TmuxPanel {
  // A serving core's rules, then `rules`, tried before them.
  void start_service(const Json& rules) {
    Json all = rules;
    for (auto& rule : test_support::serving_core_rules()) all.push_back(rule);
    fake.emplace(test_support::FAKE_SERVICE_PROGRAM,
                 test_support::FakeServiceOptions{Json{{"rules", std::move(all)}}});
    fs::create_directories(config.parent_path());
    write_file(config,
               fmt::format("[harness]\ncommand = \"hermes\"\nargs = []\n\n[workspace]\npath = "
                           "'{}'\n\n[tessil]\napi_url = '{}'\nstorage_url = '{}'\nweb_url = "
                           "'{}'\n\n[credentials]\nharness_id = '{}'\ntoken = '{}'\n",
                           work.string(), fake->url("/api"), fake->url("/storage"),
                           fake->url("/web"), test_support::kServedHarnessId, old_token));
  }

  // d and y with a service that holds the DELETE for five seconds, until
  // the panel says it asked.
  void remove_slowly() {
    start_service(Json::array({{{"method", "DELETE"},
                                {"path", "/storage/harnesses/me"},
                                {"status", 204},
                                {"delay_ms", 5000}}}));
    start({});
    ASSERT_TRUE(shows("box-7"));
    keys("d");
    ASSERT_TRUE(shows("Remove harness"));
    keys("y");
    ASSERT_TRUE(shows("asking the service to remove this harness"));
  }

  // The panel ended at once, within two seconds of `sent`; the next start
  // says that the service may have removed the harness.
  void expect_quit_at_once_and_said_next(std::chrono::steady_clock::time_point sent) {
    ASSERT_EQ(status(scaled(2s)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, scaled(2s));
    expect_terminal_restored();
    new_server();
    start({}, 200, 24);
    EXPECT_TRUE(shows("the last run quit before the service answered the removal"));
    keys("q");
    EXPECT_EQ(status(scaled(10s)), 0);
  }

  std::size_t requests_to(const std::string& method, const std::string& target) const {
    std::size_t n = 0;
    for (const auto& r : fake->requests())
      if (r["method"] == method && r["target"] == target) ++n;
    return n;
  }

  const std::string old_token = std::string(TESSILD_TEST_TOKEN_PREFIX) + "harness_token_old";
  const std::string new_token = std::string(TESSILD_TEST_TOKEN_PREFIX) + "harness_token_new";
  std::optional<FakeService> fake;
};

// d, y, then q while the service takes its time over the DELETE it has
// received: the panel quits once the removal is done, the credentials gone
// from the file.
TEST_F(SlowService, QuitDuringASlowRemovalLeavesTheServiceAndTheFileAgreeing) {
  start_service(Json::array({{{"method", "DELETE"},
                              {"path", "/storage/harnesses/me"},
                              {"status", 204},
                              {"delay_ms", kSlowMs}}}));
  start({});
  ASSERT_TRUE(shows("box-7"));
  keys("d");
  ASSERT_TRUE(shows("Remove harness"));
  keys("y");
  ASSERT_TRUE(fake->wait_for(
      [](const Json& e) { return e["event"] == "request" && e["method"] == "DELETE"; },
      scaled(5s)));
  keys("q");
  EXPECT_TRUE(shows("finishing the removal with the service", scaled(1s)));
  EXPECT_EQ(status(scaled(10s)), 0);
  expect_terminal_restored();
  ASSERT_EQ(requests_to("DELETE", "/storage/harnesses/me"), 1U);
  EXPECT_EQ(read_file(config).find("[credentials]"), std::string::npos) << read_file(config);
}

// Esc or Ctrl+C while the service answers the approving claim slowly: the
// credentials it issued are in the file.
struct ClaimKey : SlowService, ::testing::WithParamInterface<const char*> {};

TEST_P(ClaimKey, DuringASlowClaimKeepsTheIssuedCredentials) {
  start_service(Json::array({pairing_start_rule(0), claimed_rule(new_token, kSlowMs)}));
  start({});
  ASSERT_TRUE(shows("box-7"));
  keys("p");
  ASSERT_TRUE(shows("K7-QX"));
  ASSERT_TRUE(fake->wait_for_request_to(claim_path(), 1, scaled(5s)));
  keys(GetParam());
  EXPECT_TRUE(shows("finishing the claim with the service", scaled(1s)));
  if (std::string_view(GetParam()) == "Escape") {
    EXPECT_TRUE(shows("paired and serving", scaled(10s)));
    keys("q");
  }
  EXPECT_EQ(status(scaled(10s)), 0);
  expect_terminal_restored();
  EXPECT_NE(read_file(config).find(new_token), std::string::npos) << read_file(config);
}

INSTANTIATE_TEST_SUITE_P(Keys, ClaimKey, ::testing::Values("Escape", "C-c"));

// p, then Esc while the pairing start is under way: the Esc acts on the
// popup that the answer opens, so none is left open.
TEST_F(SlowService, EscDuringASlowPairingStartLeavesNoPopup) {
  start_service(Json::array({pairing_start_rule(kSlowMs)}));
  start({});
  ASSERT_TRUE(shows("box-7"));
  keys("p");
  std::this_thread::sleep_for(300ms);
  keys("Escape");
  std::this_thread::sleep_for(3s);
  const std::string now = screen();
  EXPECT_EQ(now.find("K7-QX"), std::string::npos) << now;
  EXPECT_NE(now.find("pairing abandoned"), std::string::npos) << now;
  EXPECT_EQ(requests_to("POST", claim_path()), 0U);
  keys("q");
  EXPECT_EQ(status(scaled(10s)), 0);
}

// A second Ctrl+C quits at once in the middle of the removal; the next
// start says that the service may have removed the harness.
TEST_F(SlowService, SecondCtrlCQuitsAtOnceAndTheNextStartSaysWhy) {
  remove_slowly();
  keys("C-c");
  ASSERT_TRUE(shows("Ctrl+C again quits at once", scaled(2s)));
  const auto sent = std::chrono::steady_clock::now();
  keys("C-c");
  expect_quit_at_once_and_said_next(sent);
}

// SIGTERM, or SIGHUP as when the terminal goes away, in the middle of a
// slow removal quits at once, with no Ctrl+C first; the next start says
// that the service may have removed the harness.
struct QuitSignal : SlowService, ::testing::WithParamInterface<int> {};

TEST_P(QuitSignal, QuitsAtOnceDuringASlowRemovalAndTheNextStartSaysWhy) {
  remove_slowly();
  const auto sent = std::chrono::steady_clock::now();
  ::kill(pid(), GetParam());
  expect_quit_at_once_and_said_next(sent);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& param) {
                           return std::string(param.param == SIGTERM ? "Term" : "Hup");
                         });

}  // namespace
}  // namespace tessild::cli::ordered_panel
