// The serving core's event stream against the fake service, with the
// core's timers on a manual clock moved by hand once the core waits: the
// back-off after the stream ends, a revoked token, a changed bound set.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "api/stream_query.hpp"
#include "api/support.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "daemon/harness_bridge.hpp"
#include "daemon/serving.hpp"
#include "daemon/trigger_handle.hpp"
#include "service_fixtures.hpp"
#include "support.hpp"
#include "support/log_capture.hpp"

namespace tessild::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using log::Level;
using test_support::FakeService;
using testing::Json;

constexpr std::string_view kStreamEnded = "event stream ended; reconnecting";
constexpr const char* kAgentA = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
constexpr const char* kAgentB = "11111111-2222-4333-8444-555555555555";

constexpr const char* kEventA = "0a0a0a0a-0000-4000-8000-000000000001";
constexpr const char* kEventB = "0b0b0b0b-0000-4000-8000-000000000002";

Json create_rule(int status, int times = 0) {
  Json rule = {{"method", "POST"},
               {"path", "/a/agent-sessions"},
               {"status", status},
               {"body", status == 200 ? testing::created_session_json(kAgentA) : ""}};
  if (times > 0) rule["times"] = times;
  return rule;
}
Json control_rule() {
  return Json{{"method", "POST"},
              {"path", std::string("/a/agent-sessions/") + testing::kCreatedSession + "/control"},
              {"status", 200}};
}
Json mention(const char* event_id) {
  return Json{{"data", testing::mention_envelope(event_id, kAgentA)}};
}

Json stream_rules(std::vector<Json> first) {
  Json rules = Json::array();
  for (auto& r : first) rules.push_back(std::move(r));
  rules.push_back(
      testing::get_rule("/s/harnesses/me/agents", 200, testing::agents_json({kAgentA})));
  rules.push_back(testing::get_rule("/s/harnesses/me", 200, testing::harness_json(true)));
  rules.push_back(Json{{"path", "/s/webhook/events/stream"}, {"action", "stream"}});
  return rules;
}

class ServingStream : public ::testing::Test {
 protected:
  // `live_link`: the runtime link up on real time (its pings would need
  // the manual clock moved in small steps), the rest on the manual clock.
  void start(Json rules, std::string agent = "/nonexistent/agent", bool live_link = false,
             std::chrono::milliseconds presence = 24h) {
    fake_.emplace(test_support::FAKE_SERVICE_PROGRAM,
                  test_support::FakeServiceOptions{.scenario = Json{{"rules", std::move(rules)}}});
    config::Config config;
    config.tessil.api_url = fake_->url("/a");
    config.tessil.storage_url = fake_->url("/s/");
    config.harness.command = std::move(agent);
    config.workspace.path = "/";
    auto options = ServingOptions::on(clock_);
    options.clients = async::real_clock();
    options.presence.interval = presence;  // out of the way unless asked for
    if (live_link) options.bridge.clock = async::real_clock();
    handle_.emplace(start_daemon(io_.get_executor(), config,
                                 {*json::Uuid::parse(testing::kHarnessId), "tok-revoked"},
                                 std::move(options)));
  }

  bool until(const std::function<bool()>& done) {
    return api::testing::run_until(io_, done, std::chrono::seconds(10));
  }
  std::vector<log::Record> ended() const {
    return capture_.find(Level::Warn, kDaemonLogTarget, kStreamEnded);
  }
  std::size_t streams() const { return fake_->events("stream_opened").size(); }
  // The core sleeps until `d` from now and nothing sooner.
  bool sleeps_for(async::Clock::duration d) {
    return until([&] { return clock_.next_deadline() == clock_.now() + d; });
  }
  std::size_t refusals() {
    std::size_t n = 0;
    for (const auto& r : capture_.sink().records())
      if (r.target == kRuntimeLogTarget && r.level == Level::Error) ++n;
    return n;
  }
  // The core with its link up and the given rules ahead of the usual ones.
  void start_linked(std::vector<Json> first, std::chrono::milliseconds presence = 24h) {
    first.push_back(Json{{"path", "/a/runtime/ws"}, {"action", "websocket"}});
    start(stream_rules(std::move(first)), testing::FAKE_ACP_AGENT, true, presence);
  }
  std::vector<Json> requests_to(std::string_view prefix) const {
    std::vector<Json> out;
    for (const auto& r : fake_->requests())
      if (r["target"].get<std::string>().starts_with(prefix)) out.push_back(r);
    return out;
  }
  std::size_t listings() const { return requests_to("/s/harnesses/me/agents").size(); }
  std::size_t presence_requests() const {
    std::size_t n = 0;
    for (const auto& r : fake_->requests())
      if (testing::header(r, "x-tessil-harness-runtime-connected")) ++n;
    return n;
  }
  std::size_t controls() const {
    return requests_to(std::string("/a/agent-sessions/") + testing::kCreatedSession + "/control")
        .size();
  }
  void stream_command(Json command) {
    command["cmd"] = "stream";
    fake_->command(std::move(command));
  }

  test_support::ScopedCapture capture_;
  asio::io_context io_;
  async::ManualClock clock_;
  std::optional<FakeService> fake_;
  std::optional<DaemonHandle> handle_;
};

TEST_F(ServingStream, StreamEndOrResetWaitsTwoSecondsForANewStream) {
  for (const char* how : {"fin", "reset"}) {
    capture_.sink().clear();
    start(stream_rules({}));
    ASSERT_TRUE(until([&] { return streams() == 1; })) << how;
    stream_command({{"end", how}});
    ASSERT_TRUE(until([&] { return ended().size() == 1; })) << how;
    ASSERT_TRUE(sleeps_for(2s)) << how;
    clock_.advance(1999ms);
    io_.run_for(50ms);
    EXPECT_EQ(streams(), 1u) << how;
    clock_.advance(1ms);
    EXPECT_TRUE(until([&] { return streams() == 2; })) << how;
    handle_.reset();
    fake_.reset();
  }
}

// A server (or a proxy) that ends the stream after each 35 s of quiet: the
// daemon is listening again within 3 s every time, the sixth end included.
TEST_F(ServingStream, AStreamEndedAfterEachHealthyRunIsBackWithinThreeSeconds) {
  start(stream_rules({}));
  auto connected = [&] {
    return capture_
        .find(Level::Info, kDaemonLogTarget, "connected to the agent-trigger event stream")
        .size();
  };
  for (std::size_t end = 1; end <= 6; ++end) {
    ASSERT_TRUE(until([&] { return connected() == end; })) << end;
    for (int step = 0; step < 7; ++step) {
      clock_.advance(5s);
      io_.run_for(10ms);
    }
    stream_command({{"end", "fin"}});
    ASSERT_TRUE(until([&] { return ended().size() == end; })) << end;
    io_.run_for(10ms);
    clock_.advance(3s);
    ASSERT_TRUE(until([&] { return streams() == end + 1; })) << "after end " << end;
  }
  EXPECT_EQ(ended().size(), 6u);
}

TEST_F(ServingStream, RevokedTokenWarnsOnEveryAttemptAndTheBridgeRefusesOnce) {
  // The gateway and the service take the token once, then refuse it.
  start(stream_rules({
            Json{{"path", "/a/runtime/ws"}, {"action", "websocket"}, {"times", 1}},
            Json{{"path", "/a/runtime/ws"}, {"status", 401}},
            testing::get_rule("/s/harnesses/me/agents", 200, testing::agents_json({kAgentA}), 1),
            testing::get_rule("/s/harnesses/me/agents", 401, ""),
        }),
        testing::FAKE_ACP_AGENT);
  ASSERT_TRUE(until([&] { return streams() == 1 && handle_->runtime_connected(); }));
  fake_->command({{"cmd", "ws_reset"}});
  stream_command({{"end", "fin"}});
  ASSERT_TRUE(until([&] { return ended().size() == 1; }));
  // The bridge waits 1 s before its next attempt, the stream 2 s.
  ASSERT_TRUE(until([&] { return !handle_->runtime_connected(); }));
  ASSERT_TRUE(sleeps_for(1s));
  clock_.advance(1s);
  ASSERT_TRUE(until([&] { return refusals() == 1; }));
  clock_.advance(1s);
  for (int attempt = 2; attempt <= 4; ++attempt) {
    ASSERT_TRUE(until([&] { return ended().size() == static_cast<std::size_t>(attempt); }))
        << attempt;
    EXPECT_EQ(ended().back().field("error"),
              "\u25CF the service refused this harness's credentials (401 Unauthorized) while "
              "trying to list this harness's agents; the harness was likely removed - press p "
              "to pair again");
    const auto wait = stream_backoff_delay(static_cast<std::uint32_t>(attempt));
    ASSERT_TRUE(sleeps_for(wait)) << attempt;
    clock_.advance(wait);
  }
  EXPECT_EQ(refusals(), 1u);
}

TEST_F(ServingStream, ChangedBoundSetSubscribesTheNewAgent) {
  start(stream_rules({
      testing::get_rule("/s/harnesses/me/agents", 200, testing::agents_json({kAgentA}), 1),
      testing::get_rule("/s/harnesses/me/agents", 200, testing::agents_json({kAgentA, kAgentB})),
  }));
  ASSERT_TRUE(until([&] { return streams() == 1; }));
  ASSERT_TRUE(sleeps_for(10s));
  clock_.advance(10s);
  ASSERT_TRUE(until([&] { return streams() == 2; }));
  EXPECT_EQ(capture_
                .find(Level::Info, kDaemonLogTarget,
                      "bound-agent set changed; reconnecting the event stream")
                .size(),
            1u);
  std::vector<std::string> opened;
  for (const auto& r : fake_->requests())
    if (r["target"].get<std::string>().starts_with("/s/webhook/events/stream"))
      opened.push_back(r["target"]);
  ASSERT_EQ(opened.size(), 2u);
  const std::vector<std::string> both = {kAgentB, kAgentA};
  std::vector<std::string> sorted = both;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(opened[1], "/s/webhook/events/stream?scope=user&filters=" +
                           api::stream::form_encode(api::stream::write_stream_filters(
                               api::stream::build_stream_filters(sorted))));
}

TEST_F(ServingStream, AStreamThatRefusesThenRecoversHandlesTheNextTrigger) {
  start_linked({
      testing::get_rule("/s/webhook/events/stream", 503, "busy", 3),
      create_rule(200),
      control_rule(),
  });
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(until([&] { return ended().size() == static_cast<std::size_t>(attempt); }))
        << attempt;
    EXPECT_NE(ended().back().field("error").value_or("").find("503"), std::string::npos)
        << ended().back().field("error").value_or("");
    const auto wait = stream_backoff_delay(static_cast<std::uint32_t>(attempt));
    ASSERT_TRUE(sleeps_for(wait)) << attempt;
    clock_.advance(wait);
  }
  ASSERT_TRUE(until([&] { return streams() == 1 && handle_->runtime_connected(); }));
  stream_command({{"events", {mention(kEventA)}}});
  ASSERT_TRUE(until([&] { return controls() == 1; }));
  EXPECT_EQ(requests_to("/a/agent-sessions").size(), 2u);
  EXPECT_EQ(ended().size(), 3u);
}

TEST_F(ServingStream, AFailedHandlingIsFollowedByTheNextEventOnTheSameStream) {
  // Refused for good (no retry), then created.
  start_linked({create_rule(403, 1), create_rule(200), control_rule()});
  ASSERT_TRUE(until([&] { return streams() == 1 && handle_->runtime_connected(); }));
  stream_command({{"events", {mention(kEventA), mention(kEventB)}}});
  ASSERT_TRUE(until([&] { return controls() == 1; }));
  const auto creates = requests_to("/a/agent-sessions");
  ASSERT_EQ(creates.size(), 3u);  // the refused one, then the next event's pair
  EXPECT_EQ(creates[0]["target"], "/a/agent-sessions");
  EXPECT_EQ(creates[1]["target"], "/a/agent-sessions");
  EXPECT_EQ(streams(), 1u);
  EXPECT_TRUE(ended().empty());
  std::size_t errors = 0;
  for (const auto& r : capture_.sink().records())
    if (r.level == Level::Error && r.target == kTriggerLogTarget) ++errors;
  EXPECT_EQ(errors, 1u);
}

TEST_F(ServingStream, UndecodableDataKeepsTheRecheckOnItsFirstSchedule) {
  start_linked({});
  ASSERT_TRUE(until([&] { return streams() == 1; }));
  ASSERT_TRUE(sleeps_for(10s));
  const auto recheck = clock_.now() + 10s;
  auto skipped = [&] {
    return capture_.find(Level::Debug, kStreamLogTarget, "undecodable SSE data; skipped").size();
  };
  for (std::size_t n = 1; n <= 3; ++n) {
    clock_.advance(3s);
    stream_command({{"events", {Json{{"data", "not json"}}}}});
    ASSERT_TRUE(until([&] { return skipped() == n; })) << n;
    EXPECT_EQ(clock_.next_deadline(), recheck) << n;
    EXPECT_EQ(listings(), 1u) << n;
  }
  clock_.advance(1s);
  ASSERT_TRUE(until([&] { return listings() == 2; }));
  EXPECT_EQ(streams(), 1u);
  EXPECT_TRUE(ended().empty());
}

TEST_F(ServingStream, TenQuietMinutesListEveryTenSecondsAndAskPresenceEveryMinute) {
  start_linked({}, 60s);
  ASSERT_TRUE(until([&] { return streams() == 1 && handle_->runtime_connected(); }));
  const auto t0 = clock_.now();
  // Waiting again: the session's re-check and the presence tick, nothing
  // in flight.
  auto settled = [&](std::size_t lists, std::size_t asked) {
    return until([&] {
      return listings() == lists && presence_requests() == asked && clock_.sleepers() == 2 &&
             clock_.next_deadline() == clock_.now() + 10s;
    });
  };
  ASSERT_TRUE(settled(1, 0));
  for (int step = 1; step <= 60; ++step) {
    clock_.advance(10s);
    const auto minutes = static_cast<std::size_t>(step / 6);
    // The link came up after the first tick, so the second sees it changed.
    const std::size_t asked = minutes >= 2 ? minutes - 1 : 0;
    ASSERT_TRUE(settled(1 + static_cast<std::size_t>(step), asked))
        << "at " << std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - t0).count()
        << " s: " << listings() << " listings, " << presence_requests() << " presence requests, "
        << clock_.sleepers() << " sleepers";
  }
  EXPECT_EQ(presence_requests(), 9u);
  EXPECT_EQ(streams(), 1u);
  EXPECT_TRUE(ended().empty());
  EXPECT_TRUE(capture_
                  .find(Level::Warn, kDaemonLogTarget,
                        "tessild holds a runtime connection the service reports as offline")
                  .empty());
}

}  // namespace
}  // namespace tessild::daemon
