// The bridge's connection loop on a manual clock: attempt times, verdicts
// and the back-off after runs of given lengths.
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "base/async/task.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "daemon/bridge_support.hpp"
#include "daemon/harness_bridge.hpp"
#include "daemon/line_relay.hpp"
#include "daemon/prompt_tracker.hpp"
#include "daemon/support.hpp"
#include "support/log_capture.hpp"

namespace tessild::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::failed;
using testing::rejected;
using testing::ScriptedGateway;

// A stderr tail of any bytes stays one line of the record.
TEST(BridgeError, WhatKeepsTheTailOnOneLine) {
  struct Case {
    std::string text;
    std::string debug;
  };
  // The length 6 is needed because that text begins with a NUL, which would end a plain C string.
  // U+0085 and U+009F are escaped by code point; U+00A0, just past that range, and the lone last
  // byte 0xC2 stay as they are.
  const Case cases[] = {
      {"boom\n", R"(Harness("boom\n"))"},
      {"a \"b\" c\\d", R"(Harness("a \"b\" c\\d"))"},
      {"\r\t", R"(Harness("\r\t"))"},
      {std::string("\0\x1b[2J\x7f", 6), R"(Harness("\u{0}\u{1b}[2J\u{7f}"))"},
      // C1 controls (U+0085 is a line end to some terminals).
      {"x\xc2\x85y\xc2\x9f", R"(Harness("x\u{85}y\u{9f}"))"},
      // Other text, invalid bytes included, goes as it is.
      {"\xc3\xa9\xc2\xa0\xc2", "Harness(\"\xc3\xa9\xc2\xa0\xc2\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(BridgeError::harness(c.text).what(), c.debug) << c.debug;
  EXPECT_EQ(BridgeError::announce().what(), "Announce(Closed)");
}

// Runs the bridge's connection loop with the test's script as the gateway. run returns when the
// loop has ended, so a script has to finish with a refusal such as 401, since other failures are
// retried.
class BridgeSchedule : public ::testing::Test {
 protected:
  // Starts the bridge with the script, then runs until it has ended.
  void run(ScriptedGateway::Script script, config::Harness harness = {"/nonexistent/agent", {}, {}},
           std::function<void(ScriptedGateway&)> during = {}) {
    // A test may call run several times on one clock, so attempt times are counted from here.
    start = clock.now();
    gateway.emplace(clock, std::move(script));
    BridgeBody body = [this](BridgeInputs inputs) {
      BridgeOptions options{.clock = clock};
      // The connector keeps a pointer to the gateway, so the gateway must stay until the bridge
      // has ended.
      options.connector = gateway->connector();
      return run_harness_bridge(std::move(inputs), std::move(options));
    };
    config::TessilApi api;
    api.api_url = "http://gateway/";
    handle.emplace(start_runtime_with(io.get_executor(), std::move(body), api,
                                      {json::Uuid{}, "tok"}, std::move(harness), "/", std::nullopt,
                                      tracker, std::nullopt));
    // Called after the start and before the clock moves, so a coroutine spawned in it finds the
    // handle set.
    if (during) during(*gateway);
    io.restart();
    clock.run(io);
    EXPECT_TRUE(handle->task.is_finished());
  }
  std::vector<long> attempts() const { return gateway->attempt_ms(start); }

  asio::io_context io;
  async::ManualClock clock;
  async::Clock::time_point start = clock.now();
  std::shared_ptr<PromptTracker> tracker = std::make_shared<PromptTracker>();
  std::optional<ScriptedGateway> gateway;
  // Declared after io, clock and gateway, so it is destroyed before them, while what the bridge
  // refers to still exists.
  std::optional<RuntimeHandle> handle;
  test_support::ScopedCapture capture;
};

TEST_F(BridgeSchedule, FailuresBackOffToThirtySeconds) {
  run([](std::size_t n) -> std::optional<runtime::ConnectOutcome> {
    // The waits are 1, 2, 4, 8 and 16 s and from there 30 s, which sum to 1, 3, 7, 15, 31, 61, 91
    // and 121 s. The ninth attempt is refused, which is logged under another message, so eight
    // warnings remain.
    if (n < 8) return failed();
    return rejected(401, "Unauthorized");
  });
  EXPECT_EQ(attempts(),
            (std::vector<long>{0, 1000, 3000, 7000, 15000, 31000, 61000, 91000, 121000}));
  auto warns =
      capture.find(log::Level::Warn, kRuntimeLogTarget, "runtime connection failed; reconnecting");
  ASSERT_EQ(warns.size(), 8u);
  for (const auto& w : warns) EXPECT_EQ(w.field("error"), "Failed: Connection refused");
  EXPECT_EQ(gateway->tokens[0], "tok");
}

TEST_F(BridgeSchedule, AHangingAttemptTimesOutAfterTenSeconds) {
  run([](std::size_t n) -> std::optional<runtime::ConnectOutcome> {
    // No outcome leaves the attempt waiting on a queue that gets nothing. It is given up at 10 s
    // and counts as a first failure, so the next one comes at 10 + 1 = 11 s.
    if (n == 0) return std::nullopt;
    return rejected(403);
  });
  EXPECT_EQ(attempts(), (std::vector<long>{0, 11000}));
  auto warns = capture.find(log::Level::Warn, kRuntimeLogTarget,
                            "runtime connection timed out; reconnecting");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].fields.empty());
}

TEST_F(BridgeSchedule, RefusalsEndTheTaskOthersAreRetried) {
  struct Case {
    runtime::ConnectOutcome (*outcome)();
    bool refusal;
    const char* error;
  };
  // A malformed request and the 4xx answers here end the task, except 408 and 429; 302, the 5xx
  // answers and a failure to connect are retried. For 499 the text is not the "Reason" it was
  // given but that of an unknown code.
  const Case cases[] = {
      {[] { return runtime::ConnectOutcome{runtime::InvalidRequest{"bad"}}; }, true,
       "InvalidRequest: bad"},
      {[] { return rejected(400, "Bad Request"); }, true, "UpgradeRejected: 400 Bad Request"},
      {[] { return rejected(401, "Unauthorized"); }, true, "UpgradeRejected: 401 Unauthorized"},
      {[] { return rejected(403, "Forbidden"); }, true, "UpgradeRejected: 403 Forbidden"},
      {[] { return rejected(404, "Not Found"); }, true, "UpgradeRejected: 404 Not Found"},
      {[] { return rejected(499); }, true, "UpgradeRejected: 499 <unknown status code>"},
      {[] { return rejected(408, "Request Timeout"); }, false,
       "UpgradeRejected: 408 Request Timeout"},
      {[] { return rejected(429, "Too Many Requests"); }, false,
       "UpgradeRejected: 429 Too Many Requests"},
      {[] { return rejected(302, "Found"); }, false, "UpgradeRejected: 302 Found"},
      {[] { return rejected(500, "Internal Server Error"); }, false,
       "UpgradeRejected: 500 Internal Server Error"},
      {[] { return rejected(503, "Service Unavailable"); }, false,
       "UpgradeRejected: 503 Service Unavailable"},
      {[] { return failed("dns"); }, false, "Failed: dns"},
  };
  for (const auto& c : cases) {
    capture.sink().clear();
    // The outer optional tells a wait that has not ended from one that ended with an error.
    std::optional<std::expected<void, GatewayWaitError>> waited;
    run(
        [&](std::size_t n) -> std::optional<runtime::ConnectOutcome> {
          // The second attempt is refused, so a case that is retried ends as well and also logs
          // one refusal.
          if (n == 0) return c.outcome();
          return runtime::ConnectOutcome{runtime::InvalidRequest{"end"}};
        },
        {"/nonexistent/agent", {}, {}},
        [&](ScriptedGateway&) {
          // A gateway wait that is under way when the bridge ends.
          async::spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
            waited.emplace(co_await wait_for_runtime_gateway(*handle, clock));
          }).detach();
        });
    auto refused = capture.find(log::Level::Error, kRuntimeLogTarget,
                                "runtime connection refused; check configuration or re-pair");
    ASSERT_EQ(refused.size(), 1u) << c.error;
    EXPECT_TRUE(handle->connected.is_closed());
    ASSERT_TRUE(waited) << c.error;
    EXPECT_EQ(*waited, std::unexpected(GatewayWaitError{GatewayWaitError::Kind::ConnectionClosed}))
        << c.error;
    // Ended before any deadline could pass.
    EXPECT_LE(clock.now() - start, c.refusal ? 0s : 1s) << c.error;
    // What the host learns of the end: the refusal that ended it.
    ASSERT_TRUE(handle->refusal);
    // For a retried case the refusal is the second attempt's; the first failure shows in the
    // warning below.
    EXPECT_EQ(handle->refusal->cause(), c.refusal ? c.error : "InvalidRequest: end") << c.error;
    if (c.refusal) {
      EXPECT_EQ(attempts(), std::vector<long>{0}) << c.error;
      EXPECT_EQ(refused[0].field("error"), c.error);
    } else {
      EXPECT_EQ(attempts(), (std::vector<long>{0, 1000})) << c.error;
      auto warns = capture.find(log::Level::Warn, kRuntimeLogTarget,
                                "runtime connection failed; reconnecting");
      ASSERT_EQ(warns.size(), 1u) << c.error;
      EXPECT_EQ(warns[0].field("error"), c.error);
    }
  }
}

// Two failures (delays 1 s and 2 s), a run of the given length from 3 s,
// then the attempt that follows it.
TEST_F(BridgeSchedule, OnlyRunsOfThirtySecondsSetTheBackOffBack) {
  struct Case {
    std::chrono::milliseconds length;
    long next_attempt;
  };
  // Two failures have made the next wait 4 s. A run of 30 s sets it back to 1 s, so the attempt
  // comes at 3 + 30 + 1 = 34 s; after 29.9 s it stays at 4 s, which gives 36.9 s.
  const Case cases[] = {
      {45s, 3000 + 45000 + 1000},
      {30s, 3000 + 30000 + 1000},
      {29900ms, 3000 + 29900 + 4000},
      {10s, 3000 + 10000 + 4000},
  };
  for (const auto& c : cases) {
    run(
        [&](std::size_t n) -> std::optional<runtime::ConnectOutcome> {
          if (n < 2) return failed();
          if (n == 2) return gateway->connected();
          return rejected(401);
        },
        {testing::FAKE_ACP_AGENT, {}, {}},
        [&](ScriptedGateway& g) {
          async::spawn(io.get_executor(), [&, length = c.length]() -> asio::awaitable<void> {
            while (g.links.empty()) co_await clock.sleep_for(1ms);
            // Counted from the attempt at 3 s and not from when the loop above saw the link, as
            // that may be a polling step later.
            auto until = start + 3s + length;
            co_await clock.sleep_until(until);
            // Destroying the sender closes the queue to the bridge. The fake agent is used because
            // a missing command would end the run at once, whatever the length asked for.
            g.links.front().to_bridge.reset();  // the gateway drops the link
          }).detach();
        });
    EXPECT_EQ(attempts(), (std::vector<long>{0, 1000, 3000, c.next_attempt})) << c.length.count();
  }
}

}  // namespace
}  // namespace tessild::daemon

namespace tessild::daemon {
namespace {

// What the gateway of each link got, as written on the wire.
std::vector<std::string> received(testing::TestLink& link) {
  std::vector<std::string> out;
  // Takes the messages out of the queue, so a link's messages can be read once.
  while (auto m = link.from_bridge.try_receive())
    out.push_back(*runtime::write_from_runtime_message(*m));
  return out;
}

using testing::kAcpReady;
using testing::kDisconnected;
using testing::kEnded;

TEST_F(BridgeSchedule, AMissingCommandEndsEachRunAndIsTriedAgain) {
  // The link comes up before the command is tried, so acp_ready is sent and then disconnected. A
  // run that ends at once counts as a failure: waits of 1 s and 2 s give attempts at 0, 1 and 3 s.
  run([&](std::size_t n) -> std::optional<runtime::ConnectOutcome> {
    if (n < 2) return gateway->connected();
    return rejected(401);
  });
  EXPECT_EQ(attempts(), (std::vector<long>{0, 1000, 3000}));
  for (auto& link : gateway->links)
    EXPECT_EQ(received(link), (std::vector<std::string>{kAcpReady, kDisconnected}));
  auto warns = capture.find(log::Level::Warn, kRuntimeLogTarget, kEnded);
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_EQ(warns[0].field("error"),
            R"x(Harness("Failed to spawn process: No such file or directory (os error 2)"))x");
}

TEST_F(BridgeSchedule, AClosedLinkAtTheAnnounceStartsNoAgent) {
  // A prompt still open from before; it has to survive a run that fails at its announcement, which
  // the check of the ids shows.
  tracker->observe_line(R"({"id":1,"method":"session/prompt"})", agent::LineDirection::Stdin);
  run(
      [&](std::size_t n) -> std::optional<runtime::ConnectOutcome> {
        if (n > 0) return rejected(401);
        auto outcome = gateway->connected();
        // Closed before the bridge gets the link, so its first message already fails.
        gateway->links.back().from_bridge.close();
        return outcome;
      },
      {testing::FAKE_ACP_AGENT, {"pid", "/nonexistent/pid"}, {}});
  auto warns = capture.find(log::Level::Warn, kRuntimeLogTarget, kEnded);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].field("error"), "Announce(Closed)");
  // Shows no sign of a disconnect being tried on a link that did not take the announcement.
  EXPECT_TRUE(
      capture.find(log::Level::Debug, kHarnessLogTarget, "could not announce disconnect").empty());
  EXPECT_TRUE(received(gateway->links[0]).empty());
  EXPECT_EQ(tracker->ids(), std::vector<std::string>{"1"});
  EXPECT_EQ(attempts(), (std::vector<long>{0, 1000}));
}

TEST_F(BridgeSchedule, OnlyTheFirstRunAdoptsTheProcessHandedIn) {
  testing::TempDir dir;
  // Started here, outside the bridge, with a pid file, so the test can tell at the end whether
  // this process has gone.
  auto spawned = agent::spawn_agent_process(agent::new_agent_process_spec(
      testing::FAKE_ACP_AGENT, {"pid", (dir.path / "adopted").string()}, "/"));
  ASSERT_TRUE(spawned);
  gateway.emplace(clock, [&](std::size_t n) -> std::optional<runtime::ConnectOutcome> {
    if (n < 2) return gateway->connected();
    return rejected(401);
  });
  BridgeBody body = [this](BridgeInputs inputs) {
    BridgeOptions options{.clock = clock};
    options.connector = gateway->connector();
    return run_harness_bridge(std::move(inputs), std::move(options));
  };
  // The command does not exist, so a run can hold an agent only by adopting the one handed in.
  handle.emplace(start_runtime_with(io.get_executor(), std::move(body), {}, {json::Uuid{}, "tok"},
                                    {"/nonexistent/agent", {}, {}}, "/", std::nullopt, tracker,
                                    std::move(*spawned)));
  // Each link is dropped by the gateway once its run has started.
  async::spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    for (std::size_t i = 0; i < 2; ++i) {
      // The size is tested first, since the second link does not exist until the bridge has backed
      // off. The first message shows that the run has begun.
      while (gateway->links.size() <= i || !gateway->links[i].from_bridge.try_receive())
        co_await clock.sleep_for(1ms);
      gateway->links[i].to_bridge.reset();
    }
  }).detach();
  clock.run(io);
  auto starting = capture.find(log::Level::Info, kRuntimeLogTarget, "harness bridge starting");
  ASSERT_EQ(starting.size(), 2u);
  EXPECT_EQ(starting[0].field("adopted"), "true");
  EXPECT_EQ(starting[1].field("adopted"), "false");
  // The adopted agent ran in the first run; the second tried the command.
  EXPECT_EQ(capture.find(log::Level::Info, kRuntimeLogTarget, kEnded).size(), 1u);
  // A run ended by the gateway is logged as Info, one ended by the missing command as Warn.
  EXPECT_EQ(capture.find(log::Level::Warn, kRuntimeLogTarget, kEnded).size(), 1u);
  EXPECT_TRUE(fakes::dies_soon(fakes::read_pid(dir.path / "adopted")));
}

TEST_F(BridgeSchedule, DroppingTheHandleWhileBackingOffOrConnectingIsQuiet) {
  for (bool hang : {false, true}) {
    // Both variants have made two attempts by 1.5 s, at 0 and 1 s. The first then waits until 3 s,
    // and the hanging one would time out at 11 s, so the drop falls inside either wait.
    gateway.emplace(clock, [hang](std::size_t n) -> std::optional<runtime::ConnectOutcome> {
      if (hang && n == 1) return std::nullopt;
      return failed();
    });
    BridgeBody body = [this](BridgeInputs inputs) {
      BridgeOptions options{.clock = clock};
      options.connector = gateway->connector();
      return run_harness_bridge(std::move(inputs), std::move(options));
    };
    handle.emplace(start_runtime_with(io.get_executor(), std::move(body), {}, {json::Uuid{}, "tok"},
                                      {"/nonexistent/agent", {}, {}}, "/", std::nullopt, tracker,
                                      std::nullopt));
    // A copy, since the handle it comes from is gone when it is checked.
    auto connected = handle->connected;
    io.restart();
    io.poll();
    clock.advance(1500ms);  // backing off, or in the hanging attempt
    io.poll();
    ASSERT_EQ(gateway->attempts.size(), 2u);
    capture.sink().clear();
    handle.reset();
    // Dropping the handle cancels the task; this poll lets it unwind before the checks.
    io.poll();
    EXPECT_TRUE(capture.sink().records().empty()) << hang;
    EXPECT_TRUE(connected.is_closed()) << hang;
    // A wait left behind would still be registered with the clock.
    EXPECT_EQ(clock.sleepers(), 0u) << hang;
  }
}

}  // namespace
}  // namespace tessild::daemon
