/*
 * Checks the dashboard refresh against a fake HTTP service that answers from a list of rules. A
 * refresh asks for the harness, then its agents, then its sessions, and puts all three in the app
 * together; a failure leaves the old dashboard and shows in the status line. Tests either run
 * refresh_dashboard to its end or act as the loop does: advance the manual clock, call
 * refresh_dashboard_if_due and settle what it started. The service is a separate program, so tests
 * wait for the expected number of requests before they count them.
 */
#include "tui/dashboard.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/detached.hpp>
#include <fstream>
#include <iterator>

#include "base/async_support.hpp"
#include "base/log.hpp"
#include "config/token_form.hpp"
#include "support/fake_service.hpp"
#include "support/log_capture.hpp"
#include "tui/app_support.hpp"
#include "tui/event_loop.hpp"
#include "tui/key_dispatch.hpp"
#include "tui/loop_support.hpp"
#include "tui/panel_support.hpp"

namespace tessild::tui::dashboard_test {
namespace {

using app_testing::AppFixture;
using app_testing::ConfigText;
using test_support::FakeService;
using test_support::Json;

// A macro rather than a constant, since it is joined to the raw string literals around it at
// compile time.
#define TS "2026-11-10T08:15:30Z"
// Serves as bot id and as session id alike; the tests count entries and do not tell them apart.
constexpr const char* kBot = "5a1c3e0f-2b4d-4e6f-8a9b-0c1d2e3f4a5b";

std::string harness_json(const std::string& name = "box-7") {
  return R"({"allow_permission_bypass":false,"id":")" + std::string(app_testing::kHarnessId) +
         R"(","kind":"local","name":")" + name +
         R"(","owner":{"type":"user","user_id":"u"},"access":"owner","shared_team_ids":[],"created_by":"ada","created_at":")" TS
         R"(","updated_at":")" TS R"(","connected":true,"last_connected_at":null})";
}

// Gives n copies of the same agent, for tests that look at the length of the list; 0 gives an
// empty array.
std::string agents_json(int n = 1) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += R"({"bot_id":")" + std::string(kBot) + R"(","name":"Ada","handle":"ada"})";
  }
  return out + "]";
}

std::string session_json() {
  return R"({"session_id":")" + std::string(kBot) + R"(","bot_id":")" + std::string(kBot) +
         R"(","bot_name":"Ada","bot_handle":"ada","name":"fix the build","status":"event","model":"m","owner_id":"o","created_at":")" TS
         R"(","modified_at":")" TS R"("})";
}

std::string sessions_json(int n = 1) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + session_json();
  return out + "]";
}

// A negative times leaves the field out, for a rule that answers without end. A rule with times is
// passed over once used up, so rules for the same path can be queued one after another.
Json rule(const std::string& path, int status, const std::string& body, int times = -1) {
  Json r = {{"method", "GET"}, {"path", path}, {"status", status}, {"body", body}};
  if (times >= 0) r["times"] = times;
  return r;
}

Json healthy() {
  return Json::array({rule("/s/harnesses/me", 200, harness_json()),
                      rule("/s/harnesses/me/agents", 200, agents_json()),
                      rule("/s/harnesses/me/sessions", 200, sessions_json())});
}

FakeService fake(Json rules) {
  test_support::FakeServiceOptions options;
  options.scenario = Json{{"rules", std::move(rules)}};
  return FakeService(test_support::FAKE_SERVICE_PROGRAM, std::move(options));
}

// Has the form that makes an app paired; the word secret is the part that the token test searches
// for in the status and the log.
std::string token() {
  return std::string(config::service_token_prefix()) + "secret";
}

// The service is read for its address alone and is not kept, so the caller has to keep it alive as
// long as requests are to be answered.
struct Paired : AppFixture {
  explicit Paired(const FakeService& service, std::string suffix = "/s")
      : AppFixture(ConfigText{.storage_url = service.url(suffix), .token = token()}) {}
};

std::vector<std::string> targets(const FakeService& service) {
  std::vector<std::string> out;
  for (const auto& r : service.requests()) out.push_back(r["target"]);
  return out;
}

TEST(RefreshDashboard, AHealthyServiceFillsTheDashboard) {
  auto service = fake(healthy());
  Paired f(service, "/s///");
  App app = f.make();
  app.set_status_error("refresh failed");
  f.run_void(refresh_dashboard(app));
  ASSERT_TRUE(app.dashboard.harness);
  EXPECT_EQ(app.dashboard.harness->name, "box-7");
  EXPECT_EQ(app.dashboard.agents.size(), 1u);
  EXPECT_EQ(app.dashboard.sessions.size(), 1u);
  EXPECT_EQ(app.last_refresh, f.clock.now());
  // Exactly one '/' before "harnesses", requests in order, with the token.
  ASSERT_TRUE(service.wait_for_request(3));
  EXPECT_EQ(targets(service), (std::vector<std::string>{"/s/harnesses/me", "/s/harnesses/me/agents",
                                                        "/s/harnesses/me/sessions"}));
  // Headers come as pairs of name and value, and the name is compared in lower case.
  for (const auto& r : service.requests()) {
    bool has_token = false;
    for (const auto& h : r["headers"])
      if (h[0] == "x-tessil-harness-token" && h[1] == token()) has_token = true;
    EXPECT_TRUE(has_token);
  }
  // "refresh failed" alone counts as a refresh failure, and a success clears it.
  EXPECT_FALSE(app.status);
}

TEST(RefreshDashboard, UnknownHarnessEndsAtOnceWithAnEmptyDashboard) {
  // Either status means that the service does not know this harness. That counts as a completed
  // refresh: the dashboard is emptied, the time recorded, the old failure text cleared, and the
  // two lists are not asked for.
  for (int status : {401, 404}) {
    auto service = fake(Json::array({rule("/s/harnesses/me", status, "gone")}));
    Paired f(service);
    App app = f.make();
    app.dashboard.harness.emplace();
    app.dashboard.agents.push_back({});
    app.set_status_error("refresh failed: earlier");
    f.run_void(refresh_dashboard(app));
    EXPECT_EQ(app.dashboard, Dashboard{});
    EXPECT_EQ(app.last_refresh, f.clock.now());
    EXPECT_FALSE(app.status);
    ASSERT_TRUE(service.wait_for_request(1));
    EXPECT_EQ(targets(service).size(), 1u) << status;
  }
}

TEST(RefreshDashboard, ListAnswered401IsAnEmptyList) {
  auto service = fake(Json::array({rule("/s/harnesses/me", 200, harness_json()),
                                   rule("/s/harnesses/me/agents", 401, "no"),
                                   rule("/s/harnesses/me/sessions", 200, sessions_json(2))}));
  Paired f(service);
  App app = f.make();
  f.run_void(refresh_dashboard(app));
  // A 401 to a list, unlike a 401 to the harness itself, does not end the refresh: the sessions
  // are still asked for and the time is recorded.
  EXPECT_TRUE(app.dashboard.harness);
  EXPECT_TRUE(app.dashboard.agents.empty());
  EXPECT_EQ(app.dashboard.sessions.size(), 2u);
  EXPECT_TRUE(app.last_refresh);
}

TEST(RefreshDashboard, AFailureKeepsTheOldDashboardAndReportsOncePerSpell) {
  // Played in order: one good refresh, three that fail at the sessions, one good again, and then
  // 503 for the harness. The counts in the rules have to match the number of refreshes below.
  auto service = fake(Json::array({rule("/s/harnesses/me", 200, harness_json("old"), 1),
                                   rule("/s/harnesses/me/agents", 200, agents_json(), 1),
                                   rule("/s/harnesses/me/sessions", 200, sessions_json(), 1),
                                   rule("/s/harnesses/me", 200, harness_json("new"), 3),
                                   rule("/s/harnesses/me/agents", 200, agents_json(3), 3),
                                   rule("/s/harnesses/me/sessions", 500, "db down", 3),
                                   rule("/s/harnesses/me", 200, harness_json("back"), 1),
                                   rule("/s/harnesses/me/agents", 200, agents_json(), 1),
                                   rule("/s/harnesses/me/sessions", 200, sessions_json(), 1),
                                   rule("/s/harnesses/me", 503, "busy")}));
  Paired f(service);
  App app = f.make();
  test_support::ScopedCapture capture;
  f.run_void(refresh_dashboard(app));
  const Dashboard good = app.dashboard;
  const auto good_at = app.last_refresh;
  // Moves the time on, so that a failed refresh which recorded itself would differ from good_at.
  f.clock.advance(std::chrono::seconds(5));

  for (int i = 0; i < 3; ++i) {
    f.run_void(refresh_dashboard(app));
    EXPECT_EQ(app.status,
              "refresh failed: the service answered 500 Internal Server Error to list sessions: "
              "db down");
    EXPECT_TRUE(app.status_is_error);
    // The harness named new and its three agents did arrive, but nothing of them is shown unless
    // the whole refresh succeeds.
    EXPECT_EQ(app.dashboard, good);
    EXPECT_EQ(app.dashboard.harness->name, "old");
    EXPECT_EQ(app.last_refresh, good_at);
  }
  auto warns =
      capture.find(log::Level::Warn, "tessild::tui::app", "could not refresh the dashboard");
  // Three failures in a row make one log record. The success below ends the spell, so the failure
  // after it is logged again, which makes two in all.
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].field("error"),
            "● the service answered 500 Internal Server Error to list sessions: db down");

  f.run_void(refresh_dashboard(app));
  EXPECT_FALSE(app.status);
  EXPECT_EQ(app.dashboard.harness->name, "back");

  f.run_void(refresh_dashboard(app));
  EXPECT_EQ(
      capture.find(log::Level::Warn, "tessild::tui::app", "could not refresh the dashboard").size(),
      2u);
  EXPECT_EQ(app.status,
            "refresh failed: the service answered 503 Service Unavailable to identify the "
            "harness: busy");
}

TEST(RefreshDashboard, AnotherActionsStatusIsKeptBySuccessAndReplacedByFailure) {
  auto service = fake(Json::array({rule("/s/harnesses/me", 200, harness_json(), 1),
                                   rule("/s/harnesses/me/agents", 200, agents_json(), 1),
                                   rule("/s/harnesses/me/sessions", 200, sessions_json(), 1),
                                   rule("/s/harnesses/me", 500, "")}));
  Paired f(service);
  App app = f.make();
  app.set_status("saved");
  f.run_void(refresh_dashboard(app));
  // A success clears the text of a failed refresh and no other, so saved stays.
  EXPECT_EQ(app.status, "saved");
  f.run_void(refresh_dashboard(app));
  EXPECT_EQ(app.status,
            "refresh failed: the service answered 500 Internal Server Error to identify the "
            "harness: ");
}

TEST(RefreshDashboard, AnswersThatDoNotReadNameTheirAction) {
  struct Case {
    const char* broken;
    const char* action;
  };
  const Case cases[] = {{"/s/harnesses/me", "identify the harness"},
                        {"/s/harnesses/me/agents", "list bound agents"},
                        {"/s/harnesses/me/sessions", "list sessions"}};
  for (const auto& c : cases) {
    Json rules = Json::array();
    // Takes each healthy rule by value and spoils the body of the one under test, so that the
    // requests before it still succeed.
    for (auto r : healthy()) {
      if (r["path"] == c.broken) r["body"] = R"({"not": "it"})";
      rules.push_back(r);
    }
    auto service = fake(rules);
    Paired f(service);
    App app = f.make();
    f.run_void(refresh_dashboard(app));
    // The action, then the reader's own words.
    const std::string head =
        std::string("refresh failed: could not read the service's answer to ") + c.action + ": ";
    ASSERT_TRUE(app.status);
    EXPECT_TRUE(app.status->starts_with(head)) << *app.status;
    EXPECT_GT(app.status->size(), head.size());
    EXPECT_FALSE(app.last_refresh);
  }
}

TEST(RefreshDashboard, ABodyAboveTheLimitIsRefused) {
  // 9 << 20 is 9,437,184 bytes, above the limit of 8 MiB, which is 8,388,608.
  auto service = fake(Json::array({{{"path", "/s/harnesses/me"}, {"fill", 9 << 20}}}));
  Paired f(service);
  App app = f.make();
  test_support::ScopedCapture capture;
  f.run_void(refresh_dashboard(app));
  EXPECT_EQ(app.status,
            "refresh failed: could not read the service's answer to identify the harness: the "
            "answer is larger than 8 MiB");
  auto warns =
      capture.find(log::Level::Warn, "tessild::tui::app", "could not refresh the dashboard");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_NE(warns[0].field("error")->find("the answer is larger than 8 MiB"), std::string::npos)
      << *warns[0].field("error");
}

TEST(RefreshDashboard, AnErrorBodyIsCutToItsExcerpt) {
  const std::size_t shown = http::Response::kExcerptChars;
  // Far longer than what is shown, so that the cut has to happen.
  std::string body(70000, 'e');
  body.replace(shown - 1, 2, "\xc3\xa9");  // a two-byte character, the last one shown
  auto service = fake(Json::array({rule("/s/harnesses/me", 500, body)}));
  Paired f(service);
  App app = f.make();
  f.run_void(refresh_dashboard(app));
  const std::string head =
      "refresh failed: the service answered 500 Internal Server Error to identify the harness: ";
  ASSERT_TRUE(app.status->starts_with(head));
  // The cut counts characters, not bytes: shown - 1 letters and the two-byte one make shown
  // characters, and the ellipsis follows. A cut after shown bytes would split the last character.
  EXPECT_EQ(app.status->substr(head.size()), std::string(shown - 1, 'e') + "\xc3\xa9…");
}

TEST(RefreshDashboard, WithoutCredentialsNothingIsSent) {
  auto service = fake(healthy());
  AppFixture f(ConfigText{.storage_url = service.url("/s")});
  App app = f.make();
  app.dashboard.harness.emplace();
  app.set_status_error("refresh failed: x");
  // Nine seconds back, so that a refresh which recorded the current time would be noticed.
  app.last_refresh = f.clock.now() - std::chrono::seconds(9);
  const auto before = app.last_refresh;
  f.run_void(refresh_dashboard(app));
  EXPECT_EQ(app.dashboard, Dashboard{});
  EXPECT_EQ(app.status, "refresh failed: x");
  EXPECT_EQ(app.last_refresh, before);
  EXPECT_TRUE(service.requests().empty());
}

TEST(RefreshDashboard, UnreachableServiceIsNamed) {
  // A port nobody listens on: the fake's, after it ended.
  std::string url;
  {
    auto service = fake(Json::array());
    url = service.url("/s");
  }
  AppFixture f(ConfigText{.storage_url = url, .token = token()});
  App app = f.make();
  f.run_void(refresh_dashboard(app));
  ASSERT_TRUE(app.status);
  EXPECT_TRUE(app.status->starts_with(
      "refresh failed: could not reach the service to identify the harness: "))
      << *app.status;
}

TEST(RefreshDashboard, TheTokenReachesNeitherTheStatusNorTheLog) {
  std::string refused;
  {
    auto gone = fake(Json::array());
    refused = gone.url("/s");
  }
  auto service = fake(healthy());
  struct Case {
    std::string url;
    std::string toml_token;  // as written in the file
  };
  // A refused connection, and a token that is no valid header value.
  const Case cases[] = {{refused, token()}, {service.url("/s"), token() + "\\u0001x"}};
  for (const auto& c : cases) {
    test_support::ScopedCapture capture;
    AppFixture f(ConfigText{.storage_url = c.url, .token = c.toml_token});
    App app = f.make();
    // Both tokens have to pass for credentials; otherwise the refresh would end without trying and
    // leave no error to search.
    ASSERT_TRUE(app.credentials()) << c.toml_token;
    f.run_void(refresh_dashboard(app));
    ASSERT_TRUE(app.status && app.status->starts_with("refresh failed: could not reach"))
        << app.status.value_or("");
    EXPECT_EQ(app.status->find("secret"), std::string::npos) << *app.status;
    auto warns =
        capture.find(log::Level::Warn, "tessild::tui::app", "could not refresh the dashboard");
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0].field("error")->find("secret"), std::string::npos)
        << *warns[0].field("error");
  }
  // The control character stops the second request before it is sent.
  EXPECT_TRUE(service.requests().empty());
}

TEST(RefreshDashboard, APeerThatNeverAnswersFailsAtTenSeconds) {
  auto service = fake(Json::array({{{"path", "/s/harnesses/me"}, {"action", "hang"}}}));
  Paired f(service);
  auto env = f.env();
  // The client's own time limits run on the manual clock here, so ten seconds pass without a real
  // wait.
  env.dashboard_options = http::ClientOptions{.clock = f.clock};
  auto made = f.make(std::move(env));
  ASSERT_TRUE(made);
  App& app = *made;
  const auto started = f.clock.now();
  bool done = false;
  boost::asio::co_spawn(
      f.io,
      [&]() -> boost::asio::awaitable<void> {
        co_await refresh_dashboard(app);
        done = true;
        // Stops the io context as soon as the refresh is over; the loop below restarts it before
        // each run.
        f.io.stop();
      },
      boost::asio::detached);
  // Wait for the request to arrive, then let the manual clock run out.
  ASSERT_TRUE(api::testing::run_until(f.io, [&] { return !service.requests().empty(); }));
  while (!done) {
    f.io.restart();
    f.clock.run(f.io, std::chrono::seconds(5));
  }
  EXPECT_EQ(f.clock.now() - started, std::chrono::seconds(10));
  ASSERT_TRUE(app.status);
  EXPECT_TRUE(app.status->starts_with(
      "refresh failed: could not reach the service to identify the harness: "))
      << *app.status;
}

TEST(RefreshDashboard, RefreshesShareOneConnection) {
  auto service = fake(healthy());
  Paired f(service);
  App app = f.make();
  for (int i = 0; i < 10; ++i) {
    // Three seconds is just enough to make the next refresh due, so ten rounds give ten refreshes
    // of three requests.
    f.clock.advance(std::chrono::seconds(3));
    refresh_dashboard_if_due(app);
    f.run_void(settle_dashboard_refresh(app));
  }
  ASSERT_TRUE(service.wait_for_request(30));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 30u);
  // The fake notes the connection a request came in on; the same one throughout means that it was
  // reused across refreshes as well as within one.
  for (const auto& r : requests) EXPECT_EQ(r["connection"], requests[0]["connection"]);
}

// A fake `ps` on the App's PATH that lists one child of ours.
void fake_ps(App& app, const AppFixture& f) {
  auto bin = f.dir / "bin";
  std::filesystem::create_directories(bin);
  // One line of pid, parent pid and command path. The parent has to be this test process for the
  // line to count as a child of ours, and the name shown is the last part of the path:
  // /opt/fake-agent gives fake-agent.
  std::ofstream(bin / "ps") << "#!/bin/sh\necho \"4242 " << ::getpid() << " /opt/fake-agent\"\n";
  ::chmod((bin / "ps").c_str(), 0755);
  app.env.path = bin.string();
}

TEST(RefreshDashboard, LooksUpTheHarnessProcessOnlyWhileTheCoreServes) {
  auto service = fake(Json::array({rule("/s/harnesses/me", 500, "down")}));
  Paired f(service);
  App app = f.make();
  fake_ps(app, f);
  // Also when the requests fail.
  app.serving.daemon = app_testing::test_daemon(f.io, true).handle;
  f.run_void(refresh_dashboard(app));
  EXPECT_EQ(app.harness_process, (HarnessProcess{4242, "fake-agent"}));
  EXPECT_TRUE(app.status_is_error);

  // A core whose stream task has ended counts as not serving, though its handle is still there.
  app.serving.daemon = app_testing::test_daemon(f.io, false).handle;
  f.run_void(refresh_dashboard(app));
  EXPECT_EQ(app.harness_process, std::nullopt);

  // A left-over answer, to see that having no core at all clears it.
  app.harness_process = HarnessProcess{1, "x"};
  app.serving.daemon.reset();
  f.run_void(refresh_dashboard(app));
  EXPECT_EQ(app.harness_process, std::nullopt);
}

// Failing refreshes are retried on every idle tick: a minute of 120 ms ticks
// against a service that fails at once sends one request per tick.
TEST(RefreshDashboard, AFastFailingServiceIsAskedOnEveryIdleTick) {
  auto service = fake(Json::array({rule("/s/harnesses/me", 503, "busy")}));
  Paired f(service);
  App app = f.make();
  // 60,000 ms / 120 ms is 500 ticks. Each refresh ends at the first 503, so ticks and requests are
  // equal in number.
  const auto ticks = std::chrono::minutes(1) / std::chrono::milliseconds(120);
  for (int i = 0; i < ticks; ++i) {
    f.clock.advance(std::chrono::milliseconds(120));
    refresh_dashboard_if_due(app);
    f.run_void(settle_dashboard_refresh(app));
  }
  ASSERT_TRUE(service.wait_for_request(static_cast<int>(ticks)));
  EXPECT_EQ(service.requests().size(), 500u);
}

// The healthy service whose first `times` session lists are above the
// size limit.
Json sessions_oversized(int times) {
  Json rules = healthy();
  // Put in at index 2, before the healthy rule for the same path, so it answers first and the
  // healthy one takes over once times is used up.
  rules.insert(rules.begin() + 2, Json{{"method", "GET"},
                                       {"path", "/s/harnesses/me/sessions"},
                                       {"fill", 9 << 20},
                                       {"times", times}});
  return rules;
}

// An answer refused for its size would be downloaded whole again on each
// tick: it waits for the next regular refresh, while other failures are
// still retried at once.
TEST(RefreshDashboard, AnOversizedAnswerIsNotFetchedAgainBeforeTheNextRegularRefresh) {
  auto service = fake(sessions_oversized(2));
  Paired f(service);
  App app = f.make();
  // One turn of the idle loop: the clock moves, a refresh starts if it is due, and it is run to
  // its end before the next tick.
  auto tick = [&](std::chrono::milliseconds step) {
    f.clock.advance(step);
    refresh_dashboard_if_due(app);
    f.run_void(settle_dashboard_refresh(app));
  };
  // The first refresh is due at once, with no time passed. Its three requests are the last ones
  // before the hold of three seconds.
  tick(std::chrono::milliseconds(0));
  ASSERT_TRUE(service.wait_for_request(3));
  EXPECT_EQ(app.status,
            "refresh failed: could not read the service's answer to list sessions: the answer is "
            "larger than 8 MiB");
  for (int i = 0; i < 24; ++i) tick(std::chrono::milliseconds(120));  // 2.88 s
  EXPECT_EQ(service.requests().size(), 3u);
  // The 25th tick brings the time to 25 * 120 ms = 3 s, when the regular refresh is due and meets
  // the second oversized answer.
  tick(std::chrono::milliseconds(120));
  ASSERT_TRUE(service.wait_for_request(6));
  EXPECT_EQ(service.requests().size(), 6u);
  // The next regular refresh gets an answer that fits.
  for (int i = 0; i < 25; ++i) tick(std::chrono::milliseconds(120));
  ASSERT_TRUE(service.wait_for_request(9));
  EXPECT_EQ(app.status, std::nullopt);
  EXPECT_EQ(app.dashboard.sessions.size(), 1u);
}

// The operator's r asks at once, whatever held the regular refresh back.
TEST(RefreshDashboard, RefreshingOnDemandFetchesDuringTheHoldOfAnOversizedAnswer) {
  auto service = fake(sessions_oversized(1));
  Paired f(service);
  App app = f.make();
  f.run_void(refresh_dashboard(app));
  ASSERT_TRUE(app.status_is_error);
  ASSERT_TRUE(service.wait_for_request(3));
  // Well inside the hold: a regular refresh would not be due before 3 s, so a request sent now
  // comes from the key.
  f.clock.advance(std::chrono::milliseconds(120));
  // Handling the key starts the refresh; settling it afterwards waits for the answers.
  f.run_void(run_effects(app, idle_key(app, panel_testing::press(U'r'))));
  f.run_void(settle_dashboard_refresh(app));
  ASSERT_TRUE(service.wait_for_request(6));
  EXPECT_EQ(app.status, std::nullopt);
  EXPECT_EQ(app.dashboard.sessions.size(), 1u);
}

TEST(ProcessLookupDue, OnceThePeriodHasPassedOrWhenNeverDone) {
  // Far from zero, so that the case one second before it is an ordinary time point.
  const async::Clock::time_point t0{std::chrono::hours(5)};
  const struct {
    std::optional<async::Clock::time_point> last;
    async::Clock::duration since;
    bool due;
  } cases[] = {
      {std::nullopt, {}, true},
      {t0, std::chrono::milliseconds(0), false},
      {t0, std::chrono::milliseconds(2999), false},
      {t0, std::chrono::seconds(3), true},
      {t0, std::chrono::hours(1), true},
      {t0, -std::chrono::seconds(1), true},  // a clock that went back
  };
  for (const auto& c : cases)
    EXPECT_EQ(process_lookup_due(c.last, t0 + c.since), c.due)
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.since).count() << "ms";
}

// A service that fails at once is asked again on every tick, but `ps` runs
// at the cadence of a healthy refresh, its last answer standing between;
// a new core is looked up at once.
TEST(RefreshDashboard, TheHarnessProcessIsLookedUpOnceEveryThreeSecondsWhileRefreshesFail) {
  auto service = fake(Json::array({rule("/s/harnesses/me", 503, "busy")}));
  Paired f(service);
  App app = f.make();
  auto bin = f.dir / "bin";
  std::filesystem::create_directories(bin);
  const auto runs = f.dir / "ps.runs";
  // Adds a line on each run, so that counting newlines counts the runs.
  std::ofstream(bin / "ps") << "#!/bin/sh\necho run >> '" << runs.string() << "'\necho \"4242 "
                            << ::getpid() << " /opt/fake-agent\"\n";
  ::chmod((bin / "ps").c_str(), 0755);
  app.env.path = bin.string();
  auto ps_runs = [&] {
    std::ifstream in(runs);
    return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
  };
  app.serving.daemon = app_testing::test_daemon(f.io, true).handle;
  // 7.2 s of ticks: lookups at 0 s, 3 s and 6 s.
  for (int i = 0; i < 60; ++i) {
    // A tick is 120 ms, so lookups fall on i = 0, 25 and 50; the rounds between them show the kept
    // answer.
    refresh_dashboard_if_due(app);
    f.run_void(settle_dashboard_refresh(app));
    EXPECT_EQ(app.harness_process, (HarnessProcess{4242, "fake-agent"})) << i;
    f.clock.advance(std::chrono::milliseconds(120));
  }
  EXPECT_EQ(ps_runs(), 3);
  ASSERT_TRUE(service.wait_for_request(60));
  // Each tick sent its request all the same, sixty against three lookups.
  EXPECT_EQ(service.requests().size(), 60u);

  // The core ended; the next one is looked up at its first refresh.
  app.serving.daemon = app_testing::test_daemon(f.io, false).handle;
  f.run_void(refresh_dashboard(app));
  EXPECT_EQ(app.harness_process, std::nullopt);
  // The clock stands at 7.2 s and the last lookup was at 6 s, so the period alone would not allow
  // one yet; the fourth run comes from the core being new. The refresh with the ended core ran no
  // ps.
  app.serving.daemon = app_testing::test_daemon(f.io, true).handle;
  f.run_void(refresh_dashboard(app));
  EXPECT_EQ(ps_runs(), 4);
}

}  // namespace
}  // namespace tessild::tui::dashboard_test
