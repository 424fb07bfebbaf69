// The serving core's event stream against the fake service, with the
// core's timers on a manual clock moved by hand once the core waits: the
// back-off after the stream ends, a revoked token, a changed bound set.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "api/stream_filter.hpp"
#include "api/support.hpp"
#include "base/log.hpp"
#include "daemon/harness_bridge.hpp"
#include "daemon/serving.hpp"
#include "service_fixtures.hpp"
#include "support.hpp"

namespace tessild::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using log::Level;
using test_support::FakeService;
using testing::Json;

constexpr std::string_view kEnded = "event stream ended; reconnecting";
constexpr const char* kAgentA = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
constexpr const char* kAgentB = "11111111-2222-4333-8444-555555555555";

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
  void start(Json rules, std::string agent = "/nonexistent/agent") {
    fake_.emplace(test_support::FAKE_SERVICE_PROGRAM,
                  test_support::FakeServiceOptions{.scenario = Json{{"rules", std::move(rules)}}});
    config::Config config;
    config.tessil.api_url = fake_->url("/a");
    config.tessil.storage_url = fake_->url("/s/");
    config.harness.command = std::move(agent);
    config.workspace.path = "/";
    ServingOptions options;
    options.clock = &clock_;
    options.presence.interval = 24h;  // out of the way
    handle_.emplace(start_daemon(io_.get_executor(), config,
                                 {*json::Uuid::parse(testing::kHarnessId), "tok-revoked"},
                                 std::move(options)));
  }

  bool until(const std::function<bool()>& done) {
    return api::testing::run_until(io_, done, std::chrono::seconds(10));
  }
  std::vector<log::Record> ended() const {
    return capture_.find(Level::Warn, DAEMON_LOG_TARGET, kEnded);
  }
  std::size_t streams() const { return fake_->events("stream_opened").size(); }
  // The core sleeps until `d` from now and nothing sooner.
  bool sleeps_for(async::Clock::duration d) {
    return until([&] { return clock_.next_deadline() == clock_.now() + d; });
  }
  std::size_t refusals() {
    std::size_t n = 0;
    for (const auto& r : capture_.sink().records())
      if (r.target == RUNTIME_TARGET && r.level == Level::Error) ++n;
    return n;
  }
  void stream_command(Json command) {
    command["cmd"] = "stream";
    fake_->command(std::move(command));
  }

  log::ScopedCapture capture_;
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
                .find(Level::Info, DAEMON_LOG_TARGET,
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

}  // namespace
}  // namespace tessild::daemon
