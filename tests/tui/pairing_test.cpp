/*
 * Takes a pairing through its whole life against a fake service: the start, the popup with its
 * code, the polls for the claim, and the end by success, failure, expiry or Esc. Most tests script
 * the service's answers, build an app with make, and then move it on with key, start, poll or
 * tick, which also wait for the answer. Time is the fixture's clock, advanced by hand, so
 * intervals and limits are checked to the tick. Tests of work still under way call the event
 * loop's steps directly, because the helpers would wait for it.
 */
#include "tui/pairing.hpp"

#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "config/instance_lock.hpp"
#include "support/log_capture.hpp"
#include "support/processes.hpp"
#include "tui/app_support.hpp"
#include "tui/dashboard.hpp"
#include "tui/event_loop.hpp"
#include "tui/key_dispatch.hpp"
#include "tui/loop_support.hpp"
#include "tui/panel_support.hpp"
#include "tui/service_request.hpp"

namespace tessild::tui::pairing_test {
namespace {

using app_testing::AppFixture;
using namespace panel_testing;
using test_support::FakeService;
using namespace std::chrono_literals;

// The id goes into both the start answer and the claim path, so a claim rule matches only when the
// app polls the pairing it was given.
constexpr const char* kPairingId = "7d9c1b2a-3e4f-4a5b-8c6d-9e0f1a2b3c4d";
const std::string CLAIM = std::string("/s/harness-pairings/") + kPairingId + "/claim";
// The fixture's UTC now is 1'800'000'000.
constexpr const char* kNow = "2027-01-15T08:00:00Z";
// Ten minutes after kNow, well beyond the 5.4 s that the longest run of polls below takes.
constexpr const char* kLater = "2027-01-15T08:10:00Z";

// The code mixes upper and lower case, a hyphen and a space, so a change made to it on the way to
// the popup, the page or the clipboard would show. The default interval of 0 counts as one second.
std::string created_json(std::uint64_t interval = 0, const std::string& expires = kLater) {
  return std::string(R"({"pairing_id":")") + kPairingId +
         R"(","code":"AB-12 cd","device_secret":"dev-secret","expires_at":")" + expires +
         R"(","poll_interval_seconds":)" + std::to_string(interval) + "}";
}

std::string claimed_json(const std::string& token) {
  return R"({"harness":)" + harness_json() + R"(,"token":")" + token + R"("})";
}

Json start_rule(std::uint64_t interval = 0, const std::string& expires = kLater) {
  return rule("POST", "/s/harness-pairings", 200, created_json(interval, expires));
}

struct PairingTest : ::testing::Test {
  AppFixture f;

  // The configuration is written before the app is made from it. A failure throws because gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  App make(const FakeService& service, bool paired = false) {
    write_service_config(f, service, paired);
    auto env = f.env();
    env.opener = recording_opener(f);
    auto made = f.make(std::move(env));
    if (!made) throw std::runtime_error(made.error().render_plain());
    return std::move(*made);
  }
  // A key, then the answer of the request it sent, if any.
  void key(App& app, const term::KeyEvent& k) {
    f.run_void(handle_event(app, k));
    // Both settle calls return at once when the key started nothing, so any key can go through
    // here. A test that needs the work still under way must call handle_event itself.
    f.run_void(settle_service_request(app));
    f.run_void(settle_clipboard_copy(app));
  }
  // Starts the pairing without the p key and waits for the answer; whether the popup opened is for
  // the caller to check.
  void start(App& app) {
    f.run_void(run_effects(app, app.start_pairing_task()));
    f.run_void(settle_service_request(app));
  }
  void poll(App& app) {
    // The poll step decides by itself whether a poll is due. When none is, no request goes out and
    // the settle call has nothing to wait for.
    f.run_void(run_effects(app, pairing_poll_step(app)));
    f.run_void(settle_service_request(app));
  }
  // One loop tick's worth of time, then the poll step and its answer.
  void tick(App& app) {
    f.clock.advance(120ms);
    poll(app);
  }
};

TEST(PairingPollDue, WholeSecondsAgainstTheIntervalWithZeroAsOne) {
  struct Case {
    async::Clock::duration elapsed;
    std::uint64_t interval;
    bool due;
  };
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // Elapsed time is cut to whole seconds: 4999 ms is 4 s, short of 5, and 999 ms is 0 s, short of
  // the 1 that an interval of 0 stands for. Time running backwards is not due either. A hundred
  // years is 3153600000 s, still far below the largest intervals.
  const Case cases[] = {
      {999ms, 0, false},
      {1s, 0, true},
      {1s, 1, true},
      {4999ms, 5, false},
      {5s, 5, true},
      {-1s, 0, false},
      {24h * 365 * 100, max, false},  // would wrap as a duration
      {24h * 365 * 100, max - 1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pairing_poll_due(c.elapsed, c.interval), c.due)
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.elapsed).count() << "ms / "
        << c.interval;
}

TEST_F(PairingTest, PStartsAPairingAndSendsTheApprovalPage) {
  auto service = fake_service(Json::array({start_rule()}));
  App app = make(service);
  key(app, press(U'p'));
  auto* pairing = std::get_if<app_mode::Pairing>(&app.mode);
  ASSERT_TRUE(pairing);
  EXPECT_EQ(pairing->pairing.code, "AB-12 cd");
  // The start counts as the last poll, so the first real poll comes a full interval later.
  EXPECT_EQ(pairing->last_poll, f.clock.now());
  EXPECT_EQ(app.status, "sent the approval page to your browser");
  EXPECT_FALSE(app.status_is_error);
  EXPECT_EQ(opened(f, 1),
            std::vector<std::string>{"https://web.example/settings/harness?pair=AB-12 cd"});
  // c copies the code exactly; o opens the page again, each time.
  auto bin = f.dir / "bin";
  std::filesystem::create_directories(bin);
  // The script named xclip saves its input to a file the test can read. The stream is a temporary,
  // closed at the end of the statement, so the script is complete before anything runs it.
  std::ofstream(bin / "xclip") << "#!/bin/sh\ncat > '" << (f.dir / "copied").string() << "'\n";
  ::chmod((bin / "xclip").c_str(), 0755);
  app.env.clipboard = {std::nullopt, ":0", bin.string()};
  key(app, press(U'c'));
  EXPECT_EQ(app.status, "copied AB-12 cd");
  EXPECT_FALSE(app.status_is_error);
  EXPECT_EQ(read_text(f.dir / "copied"), "AB-12 cd");
  // Once a command has taken the code, the terminal is not asked as well.
  EXPECT_EQ(app.terminal_output, "");
  key(app, press(U'o'));
  key(app, press(U'o'));
  // One opening from the start and two from the o presses make three.
  EXPECT_EQ(opened(f, 3).size(), 3u);
  EXPECT_EQ(app.status, "sent the approval page to your browser");
  EXPECT_TRUE(std::holds_alternative<app_mode::Pairing>(app.mode));
}

// With no clipboard command that takes the code only the terminal is
// asked, and no terminal confirms: the operator is told to select it.
TEST_F(PairingTest, TheTerminalsRequestAloneIsNoCopy) {
  auto service = fake_service(Json::array({start_rule()}));
  App app = make(service);
  start(app);
  ASSERT_TRUE(std::holds_alternative<app_mode::Pairing>(app.mode));
  auto bin = f.dir / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "xclip") << "#!/bin/sh\nexit 1\n";
  ::chmod((bin / "xclip").c_str(), 0755);
  // The first environment leads to no clipboard command, the second to an xclip that exits with 1.
  // Both must end with the same error, the same terminal sequence and the popup still open.
  for (auto clipboard : {platform::ClipboardEnvironment{std::nullopt, std::nullopt, bin.string()},
                         platform::ClipboardEnvironment{std::nullopt, ":0", bin.string()}}) {
    app.env.clipboard = clipboard;
    // Cleared so that the second round cannot pass on the first round's sequence.
    app.terminal_output.clear();
    key(app, press(U'c'));
    EXPECT_EQ(app.status, "could not access the system clipboard; select the code to copy it");
    EXPECT_TRUE(app.status_is_error);
    EXPECT_EQ(app.terminal_output, platform::osc52_sequence("AB-12 cd"));
    EXPECT_TRUE(std::holds_alternative<app_mode::Pairing>(app.mode));
  }
}

// A copy is for the popup that shows its code. Once the popup has closed,
// a copy still under way is given up at the next tick, its command ended:
// its outcome would replace a newer status and speak of a code no longer
// shown, and a new pairing's c is not held up by it.
TEST_F(PairingTest, ACopyUnderWayEndsWithItsPopup) {
  auto service = fake_service(Json::array({start_rule()}));
  App app = make(service);
  start(app);
  const auto pid_file = f.hang_clipboard(app);
  // Runs the io context in slices of 10 ms, up to 1000 of them, until the condition holds. restart
  // is needed because a context that ran out of work stays stopped and would return from run_for
  // at once. The last call of done reports the state after the final slice.
  auto spin_until = [&](auto done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
      f.io.restart();
      f.io.run_for(10ms);
    }
    return done();
  };
  std::optional<update::UpdateChecker> no_checker;
  auto loop_tick = [&] {
    f.clock.advance(120ms);
    f.run_void(handle_tick(app, no_checker));
  };
  // Not key(), which would wait for the copy, and this copy's command hangs.
  f.run_void(handle_event(app, press(U'c')));
  // The command must have written its pid before Esc; otherwise there would be no process whose
  // end could be checked.
  ASSERT_TRUE(spin_until([&] { return test_support::read_pid_file(pid_file) > 0; }));
  const pid_t helper = test_support::read_pid_file(pid_file);
  f.run_void(handle_event(app, press(term::Key::Esc)));
  // Esc closes the popup; it is by the end of this tick that the copy must have been given up.
  loop_tick();
  EXPECT_FALSE(clipboard_copy_pending(app));
  EXPECT_TRUE(spin_until([&] { return !test_support::process_alive(helper); }));
  // Goes past the command's own time limit: a copy that had survived would end here and replace
  // the status checked below.
  f.clock.advance(platform::kClipboardCommandLimit);
  f.run_void(settle_clipboard_copy(app));
  loop_tick();
  EXPECT_EQ(app.status, "pairing abandoned; the code expires on its own");
  EXPECT_EQ(app.terminal_output, "");

  // The next pairing copies at once.
  start(app);
  ASSERT_TRUE(std::holds_alternative<app_mode::Pairing>(app.mode));
  // Replaces the hanging script with one that works. Rewriting an existing file keeps its mode, so
  // no chmod is needed.
  std::ofstream(f.dir / "bin" / "xclip")
      << "#!/bin/sh\ncat > '" << (f.dir / "copied").string() << "'\n";
  key(app, press(U'c'));
  EXPECT_EQ(app.status, "copied AB-12 cd");
  EXPECT_EQ(read_text(f.dir / "copied"), "AB-12 cd");
}

TEST_F(PairingTest, AStartThatFailsOpensNothing) {
  // The status must carry the prefix, the HTTP status and the body "down", in that order.
  auto service = fake_service(Json::array({rule("POST", "/s/harness-pairings", 500, "down")}));
  App app = make(service);
  key(app, press(U'p'));
  EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
  EXPECT_EQ(app.status,
            "pairing failed to start: the service refused to start pairing (500 Internal Server "
            "Error): down");
  EXPECT_TRUE(app.status_is_error);
  EXPECT_FALSE(app.browser_action);
}

// Nothing is asked of the service while what it would hand over could not
// be saved: the lock taken by another holder, or a directory that refuses
// the file (root writes there all the same, so not as root).
TEST_F(PairingTest, NoPairingStartsWhileTheFileCouldNotBeSaved) {
  // The service would answer a start, so the empty request list below shows that the app held back
  // and not that the service refused.
  auto service = fake_service(Json::array({start_rule()}));
  App app = make(service);
  UnsavableFile unsavable(f, app, "no pairing started");
  unsavable.each([&](const UnsavableFile::Case& c) {
    key(app, press(U'p'));
    EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
    EXPECT_EQ(app.status, c.status);
    EXPECT_TRUE(app.status_is_error);
    EXPECT_FALSE(app.browser_action);
    EXPECT_TRUE(service.requests().empty());
  });
}

TEST_F(PairingTest, PollsComeOneIntervalApartAndNeverAtOnce) {
  struct Case {
    std::uint64_t interval;
    std::vector<int> poll_ticks;  // ticks of 120 ms at which a poll went out
  };
  // With one second, 1000 / 120 is 8.3, so the poll goes out at tick 9 (1080 ms). The next second
  // counts from that poll, which gives 18, 27 and so on. With five seconds, 5000 / 120 is 41.7, so
  // tick 42 (5040 ms) is the only one within the 45 ticks.
  const Case cases[] = {{0, {9, 18, 27, 36, 45}}, {1, {9, 18, 27, 36, 45}}, {5, {42}}};
  for (const auto& c : cases) {
    auto service =
        fake_service(Json::array({start_rule(c.interval), rule("POST", CLAIM, 202, "wait")}));
    App app = make(service);
    start(app);
    ASSERT_TRUE(std::holds_alternative<app_mode::Pairing>(app.mode));
    // A marker: any status written by a poll answered with 202 would replace it.
    app.status = "kept";
    std::vector<int> polls;
    auto last_poll = std::get<app_mode::Pairing>(app.mode).last_poll;
    for (int t = 1; t <= 45; ++t) {
      tick(app);
      ASSERT_TRUE(std::holds_alternative<app_mode::Pairing>(app.mode));
      const auto now_last = std::get<app_mode::Pairing>(app.mode).last_poll;
      // last_poll moves when a poll goes out, so a change marks the tick of a poll.
      if (now_last != last_poll) polls.push_back(t);
      last_poll = now_last;
    }
    // The one extra request is the start, which the service counts too.
    ASSERT_TRUE(service.wait_for_request(static_cast<int>(polls.size()) + 1));
    EXPECT_EQ(requests_to(service, CLAIM).size(), polls.size());
    EXPECT_EQ(polls, c.poll_ticks) << c.interval;
    // 202 keeps the popup without a word.
    EXPECT_TRUE(std::holds_alternative<app_mode::Pairing>(app.mode));
    EXPECT_EQ(app.status, "kept");
    auto body = Json::parse(requests_to(service, CLAIM).at(0)["body"].get<std::string>());
    EXPECT_EQ(body, Json({{"device_secret", "dev-secret"}}));
  }
}

TEST_F(PairingTest, AnIntervalAtTheLimitNeverPollsAndEscStillWorks) {
  auto service = fake_service(
      Json::array({rule("POST", "/s/harness-pairings", 200,
                        std::string(R"({"pairing_id":")") + kPairingId +
                            R"(","code":"C","device_secret":"d","expires_at":")" + kLater +
                            R"(","poll_interval_seconds":18446744073709551615})")}));
  App app = make(service);
  start(app);
  ASSERT_TRUE(std::holds_alternative<app_mode::Pairing>(app.mode));
  app.browser_action.reset();
  for (int t = 0; t < 20; ++t) tick(app);
  // The 20 ticks cover 2.4 s, enough for an interval of 0 or 1, and the year covers any ordinary
  // one. A largest interval that wrapped round to a small or negative time would send a poll here.
  f.clock.advance(24h * 365);
  tick(app);
  EXPECT_TRUE(requests_to(service, CLAIM).empty());
  key(app, press(term::Key::Esc));
  EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
  EXPECT_EQ(app.status, "pairing abandoned; the code expires on its own");
}

TEST_F(PairingTest, ACodeAtItsExpiryIsNotPolled) {
  // The expiry equals the fixture's present time, so the exact moment already counts as expired.
  // The claim rule would answer a poll, and the request would be on record.
  auto service = fake_service(Json::array({start_rule(0, kNow), rule("POST", CLAIM, 202)}));
  App app = make(service);
  start(app);
  // Nine ticks are 1080 ms, when the first poll falls due; the popup closes there in place of
  // polling.
  for (int t = 0; t < 9; ++t) tick(app);
  EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
  EXPECT_EQ(app.status, "the pairing expired before it was approved");
  EXPECT_TRUE(app.status_is_error);
  EXPECT_TRUE(requests_to(service, CLAIM).empty());
}

TEST_F(PairingTest, PollOutcomesThatEndThePairing) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // 410 has a text of its own without the body, another refusal shows its status and body, and a
  // 200 whose body cannot be read counts as a failed poll.
  const Case cases[] = {
      {410, "gone", "the pairing is no longer claimable (expired or already used)"},
      {500, "broken",
       "pairing poll failed: the service refused the pairing poll (500 Internal Server Error): "
       "broken"},
      {200, "{}",
       "pairing poll failed: could not read the claimed credential: missing field `harness` at "
       "line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto service = fake_service(Json::array({start_rule(), rule("POST", CLAIM, c.status, c.body)}));
    App app = make(service);
    start(app);
    // One second makes the poll due, since the interval of 0 counts as 1.
    f.clock.advance(1s);
    poll(app);
    EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode)) << c.status;
    EXPECT_EQ(app.status, c.text);
    EXPECT_TRUE(app.status_is_error);
    EXPECT_FALSE(app.credentials());
  }
}

TEST_F(PairingTest, AClaimStoresTheCredentialsServesAndRefreshes) {
  // Differs from the usual token, so the checks below can tell that the claimed one was stored.
  const std::string token = service_token() + "-new";
  auto service =
      fake_service(Json::array({start_rule(), rule("POST", CLAIM, 200, claimed_json(token))}));
  App app = make(service);
  start(app);
  f.clock.advance(1s);
  poll(app);
  EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
  EXPECT_EQ(app.status, "paired and serving");
  EXPECT_FALSE(app.status_is_error);
  ASSERT_TRUE(app.credentials());
  EXPECT_EQ(app.credentials()->token, token);
  ASSERT_TRUE(app.config().credentials);
  // The token must arrive in three places: the app's credentials, its configuration and the file.
  EXPECT_EQ(app.config().credentials->token, token);
  ASSERT_TRUE(app.daemon());
  EXPECT_TRUE(app.daemon()->is_running());
  const std::string file = read_text(f.config_path);
  // Saving keeps the operator's own comment at the top of the file.
  EXPECT_TRUE(file.starts_with("# my settings\n")) << file;
  EXPECT_NE(file.find(token), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(f.config_path.c_str(), &st), 0);
  // The file holds a token, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // A refresh for the new credentials is under way.
  ASSERT_TRUE(dashboard_refresh_pending(app));
  f.run_void(settle_dashboard_refresh(app));
  EXPECT_TRUE(app.dashboard_answered);
  EXPECT_FALSE(requests_to(service, "/s/harnesses/me").empty());
}

TEST_F(PairingTest, PWhilePairedServesOnAndAClaimThatCannotBeSavedKeepsTheOldCredentials) {
  auto service = fake_service(
      Json::array({start_rule(), rule("POST", CLAIM, 200, claimed_json(service_token() + "-x"))}));
  App app = make(service, true);
  // Serving has to be running before p is pressed, or the later checks that it goes on would prove
  // nothing.
  ASSERT_TRUE(f.run(restart_app_serving(app)));
  const auto old = app.credentials();
  key(app, press(U'p'));
  ASSERT_TRUE(std::holds_alternative<app_mode::Pairing>(app.mode));
  ASSERT_TRUE(app.daemon());
  EXPECT_TRUE(app.daemon()->is_running());
  // The save goes where nothing can be written.
  app.form.path = f.dir / "absent" / "tessild.toml";
  f.clock.advance(1s);
  poll(app);
  EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
  // Asserted first because the next check dereferences the status.
  ASSERT_TRUE(app.status);
  EXPECT_EQ(*app.status, "could not save credentials: failed to write config at " +
                             app.form.path.string() + ": No such file or directory");
  EXPECT_EQ(app.credentials(), old);
  ASSERT_TRUE(app.daemon());
  EXPECT_TRUE(app.daemon()->is_running());
  // The closing quote matters: the claimed token is the old one with "-x" added, so a search for
  // the bare old token would match the new one as well.
  EXPECT_NE(read_text(f.config_path).find(service_token() + "\""), std::string::npos);
}

TEST_F(PairingTest, EscSendsNothingMore) {
  auto service = fake_service(Json::array({start_rule(), rule("POST", CLAIM, 202)}));
  App app = make(service);
  start(app);
  app.browser_action.reset();
  key(app, press(term::Key::Esc));
  // 20 ticks are 2.4 s, past the one second after which an open popup would have polled.
  for (int t = 0; t < 20; ++t) tick(app);
  EXPECT_TRUE(requests_to(service, CLAIM).empty());
  EXPECT_EQ(app.status, "pairing abandoned; the code expires on its own");
}

// A start the service takes and never answers holds nothing: the call
// returns at once with the request shown under way, and the limit's end
// says that the service did not answer, which is not "could not reach".
TEST_F(PairingTest, ARequestThatNeverAnswersIsUnderWayThenGivenUpAfterThirtySeconds) {
  Json hang_start = {{"method", "POST"}, {"path", "/s/harness-pairings"}, {"action", "hang"}};
  auto service = fake_service(Json::array({hang_start}));
  write_service_config(f, service, false);
  auto env = f.env();
  // The HTTP client gets the fixture's clock too, so the thirty seconds pass on that clock and not
  // in real time.
  env.dashboard_options = http::ClientOptions{.clock = f.clock};
  auto made = f.make(std::move(env));
  ASSERT_TRUE(made);
  App app = std::move(*made);
  const auto began = f.clock.now();
  f.run_void(run_effects(app, app.start_pairing_task()));
  // The clock has not moved, so starting the request did not wait for the service.
  EXPECT_EQ(f.clock.now(), began);
  EXPECT_TRUE(service_request_pending(app));
  EXPECT_EQ(app.status, "asking the service for a pairing code...");
  EXPECT_FALSE(app.status_is_error);
  // A second p while it runs changes nothing.
  f.run_void(run_effects(app, app.start_pairing_task()));
  EXPECT_EQ(app.status, "asking the service for a pairing code...");
  // run_manual moves the fixture's clock while it waits, so the hanging request reaches its limit;
  // the next check wants exactly that much time to have passed.
  run_manual(f, settle_service_request(app));
  EXPECT_EQ(f.clock.now() - began, kServiceRequestLimit);
  EXPECT_EQ(app.status, "pairing failed to start: the service did not answer within 30 s");
  EXPECT_TRUE(app.status_is_error);
  EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
  EXPECT_FALSE(service_request_pending(app));
}

TEST_F(PairingTest, APollThatNeverAnswersIsGivenUpAfterThirtySecondsAndEscWaitsForIt) {
  Json hang_claim = {{"method", "POST"}, {"path", CLAIM}, {"action", "hang"}};
  auto service = fake_service(Json::array({start_rule(), hang_claim}));
  write_service_config(f, service, false);
  auto env = f.env();
  env.dashboard_options = http::ClientOptions{.clock = f.clock};
  auto made = f.make(std::move(env));
  ASSERT_TRUE(made);
  App app = std::move(*made);
  // The start answers at once, in real time.
  start(app);
  ASSERT_TRUE(std::holds_alternative<app_mode::Pairing>(app.mode));
  f.clock.advance(1s);
  const auto began = f.clock.now();
  f.run_void(run_effects(app, pairing_poll_step(app)));
  ASSERT_TRUE(service_request_pending(app));
  // No second poll while one is under way, however long it takes.
  f.clock.advance(2s);
  f.run_void(run_effects(app, pairing_poll_step(app)));
  run_manual(f, settle_service_request(app));
  EXPECT_EQ(f.clock.now() - began, kServiceRequestLimit);
  EXPECT_EQ(app.status, "pairing poll failed: the service did not answer within 30 s");
  EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
  EXPECT_EQ(requests_to(service, CLAIM).size(), 1u);

  // Esc while a poll hangs waits for it and says so; the limit still ends
  // the poll, and the Esc then finds the popup closed.
  start(app);
  f.clock.advance(1s);
  f.run_void(run_effects(app, pairing_poll_step(app)));
  ASSERT_TRUE(service_request_pending(app));
  std::vector<term::Event> waiting;
  events_wait(app, waiting, {press(term::Key::Esc)});
  // The named vector selects the event loop's own overload, which leaves what it cannot handle yet
  // in place. The overload for spans would drop the Esc.
  f.run_void(handle_events(app, waiting));
  EXPECT_EQ(waiting.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<app_mode::Pairing>(app.mode));
  EXPECT_EQ(app.status, "finishing the claim with the service...");
  run_manual(f, settle_service_request(app));
  // The same Esc is handed in again. It is used up this time, but with the popup gone it must not
  // replace the failure's status with the one for an abandoned pairing.
  f.run_void(handle_events(app, waiting));
  EXPECT_TRUE(waiting.empty());
  EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
  EXPECT_EQ(app.status, "pairing poll failed: the service did not answer within 30 s");
  // One poll for each of the two pairings; neither was sent twice.
  EXPECT_EQ(requests_to(service, CLAIM).size(), 2u);
}

// The status line carries the report's causes, and the Logs tab the whole
// report at WARN.
TEST_F(PairingTest, AFailureShowsItsCausesAndIsLogged) {
  test_support::ScopedCapture capture;
  // An empty object is a good answer by its status but lacks the credential, so the failure has an
  // underlying cause to report.
  auto service = fake_service(Json::array({start_rule(), rule("POST", CLAIM, 200, "{}")}));
  App app = make(service);
  start(app);
  f.clock.advance(1s);
  poll(app);
  ASSERT_TRUE(app.status);
  const std::string head = "pairing poll failed: could not read the claimed credential: ";
  EXPECT_TRUE(app.status->starts_with(head)) << *app.status;
  // Text beyond the head means that a cause follows it.
  EXPECT_GT(app.status->size(), head.size());
  auto warnings = capture.find(log::Level::Warn, "tessild::tui::app", "pairing poll failed");
  ASSERT_EQ(warnings.size(), 1u);
  auto error = warnings[0].field("error");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("could not read the claimed credential")) << *error;
  // The logged report runs over several lines, so a line break shows that the causes came along.
  EXPECT_NE(error->find('\n'), std::string::npos) << "no cause in " << *error;
}

}  // namespace
}  // namespace tessild::tui::pairing_test
