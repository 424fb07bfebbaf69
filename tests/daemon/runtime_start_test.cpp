/*
 * Starts runtimes with scripted bodies in place of the real bridge and checks two things: how the
 * wait for the gateway ends, and what the body is handed. A body reports through the connected
 * flag in its inputs, and the waiter reads that flag through the handle. Time is virtual, so the
 * moment a wait ends can be compared exactly. The handle has to stay alive while a body is needed,
 * because dropping it aborts the body.
 */
#include "daemon/runtime_start.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/async/oneshot.hpp"
#include "base/async_support.hpp"

namespace tessild::daemon {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using async::testing::yield;
using namespace std::chrono_literals;
using Kind = GatewayWaitError::Kind;

config::TessilApi api(std::string url) {
  config::TessilApi a;
  a.api_url = std::move(url);
  return a;
}

config::HarnessCredentials credentials(std::string token) {
  return {json::Uuid{}, std::move(token)};
}

// Starts a runtime whose body is `body`, with plain inputs.
RuntimeHandle start(asio::any_io_executor ex, BridgeBody body) {
  // The last three are the line sink, the prompt tracker and the process to adopt, all left out;
  // NothingOptionalStaysNothing relies on that.
  return start_runtime_with(ex, std::move(body), api("https://h/"), credentials("t"), {}, "/w",
                            std::nullopt, nullptr, std::nullopt);
}

// A body that holds the flag's sender until the handle goes, after `steps`.
struct Scripted {
  async::ManualClock* clock;
  // Times count from the start of the body and are listed in rising order.
  std::vector<std::pair<std::chrono::seconds, bool>> steps;  // at, value
  // When set, the body returns after its steps and its sender goes with it, which closes the flag.
  bool end_after = false;

  awaitable<void> operator()(BridgeInputs in) {
    auto start = clock->now();
    for (auto [at, value] : steps) {
      // A step that is already due is taken without suspending, so {0s, true}, {0s, false} go up
      // and down before the waiter gets a turn.
      if (clock->now() < start + at) co_await clock->sleep_until(start + at);
      in.connected.send(value);
    }
    if (end_after) co_return;
    // Hold on without a timer of its own.
    auto [never_tx, never] = async::make_oneshot<int>();
    (void)co_await never.receive();
  }
};

struct WaitCase {
  const char* name;
  std::vector<std::pair<std::chrono::seconds, bool>> steps;
  bool ends = false;
  std::optional<Kind> expected;  // nothing: success
  std::chrono::seconds at;       // when the wait ends
};

// Each case is run by one test body, which plays the steps and compares both the outcome and the
// virtual time it took.
class GatewayWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(GatewayWait, EndsAsTheFlagGoes) {
  const auto& c = GetParam();
  async::testing::VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto handle = start(vt.ctx.get_executor(), Scripted{&vt.clock, c.steps, c.ends});
    // Let the body take the steps that are due at once.
    for (int i = 0; i < 4; ++i) co_await yield();
    // Yielding does not move the virtual clock, so the wait is still measured from the start of
    // the body.
    auto start_at = vt.clock.now();
    auto result = co_await wait_for_runtime_gateway(handle, vt.clock);
    EXPECT_EQ(vt.clock.now() - start_at, c.at);
    if (c.expected) {
      CO_ASSERT_TRUE(!result);
      EXPECT_EQ(result.error().kind(), *c.expected);
      EXPECT_EQ(result.error().what(), *c.expected == Kind::TimedOut
                                           ? "the runtime gateway did not connect in time"
                                           : "connection closed");
    } else {
      EXPECT_TRUE(result);
    }
    // A later wait gives the same once the body has ended, at once.
    if (c.ends) {
      // The flag keeps its last value after its sender is gone: a body that ended up still gives
      // success, one that ended down gives ConnectionClosed.
      auto again = co_await wait_for_runtime_gateway(handle, vt.clock);
      EXPECT_EQ(static_cast<bool>(again), !c.expected);
      EXPECT_EQ(vt.clock.now() - start_at, c.at);
    }
  });
}

// Only the current value counts. A flag that was up and fell before the wait began runs into the
// limit at 10s, and a false sent at 2s does not end a wait that succeeds at 5s. A body that ends
// with the flag down ends the wait at that moment, 0s or 4s, without waiting for the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, GatewayWait,
    ::testing::Values(
        WaitCase{"UpAtTheStart", {{0s, true}}, false, std::nullopt, 0s},
        WaitCase{"UpAfterThreeSeconds", {{3s, true}}, false, std::nullopt, 3s},
        WaitCase{
            "UpAndDownBeforeTheWaiterLooks", {{0s, true}, {0s, false}}, false, Kind::TimedOut, 10s},
        WaitCase{"NeverUp", {}, false, Kind::TimedOut, 10s},
        WaitCase{"EndsDown", {{0s, true}, {0s, false}}, true, Kind::ConnectionClosed, 0s},
        WaitCase{"EndsDownWhileWaited", {{4s, false}}, true, Kind::ConnectionClosed, 4s},
        WaitCase{"EndsUp", {{0s, true}}, true, std::nullopt, 0s},
        WaitCase{"DownThenUp", {{2s, false}, {5s, true}}, false, std::nullopt, 5s}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(GatewayWaitSleep, SleepsOnOneTimerAndLeavesTheHandleAsItWas) {
  async::testing::VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    // Declared before the handle, so that it outlives the body, which holds it by reference.
    auto [go_tx, go] = async::make_oneshot<int>();
    auto handle = start(vt.ctx.get_executor(), [&go](BridgeInputs in) -> awaitable<void> {
      (void)co_await go.receive();
      in.connected.send(true);
      auto [never_tx, never] = async::make_oneshot<int>();
      (void)co_await never.receive();
    });
    // The wait must not mark the change as seen on the handle's own receiver, or someone who later
    // waits for a change through the handle would miss it.
    auto seen_before = handle.connected.seen_version();
    auto waiter = async::spawn(vt.ctx.get_executor(), wait_for_runtime_gateway(handle, vt.clock));
    // Gives the body and the waiter enough turns to reach their waits. The body waits on a
    // oneshot, which needs no timer, so a sleeper found now is the waiter's.
    for (int i = 0; i < 8; ++i) co_await yield();
    EXPECT_EQ(vt.clock.sleepers(), 1u);  // the deadline, nothing polling
    (void)go_tx.send(1);
    auto result = co_await waiter.join();
    CO_ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_EQ(handle.connected.seen_version(), seen_before);
    // The wait ended early, and its deadline timer must not stay armed behind it.
    EXPECT_EQ(vt.clock.sleepers(), 0u);
  });
}

TEST(GatewayWaitSleep, AFlagAlreadyUpArmsNoTimer) {
  async::testing::VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto handle = start(vt.ctx.get_executor(), Scripted{&vt.clock, {{0s, true}}, false});
    for (int i = 0; i < 4; ++i) co_await yield();
    auto waiter = async::spawn(vt.ctx.get_executor(), wait_for_runtime_gateway(handle, vt.clock));
    // One turn runs the waiter to its end without a sleeper.
    co_await yield();
    co_await yield();
    // Finished without the clock having moved.
    EXPECT_TRUE(waiter.is_finished());
    EXPECT_EQ(vt.clock.sleepers(), 0u);
  });
}

TEST(StartRuntime, HandsTheBodyItsInputsAndDroppingTheHandleAbortsIt) {
  async::testing::VirtualTime vt;
  // Lives outside the coroutine, so the inputs can be examined after the body has been destroyed.
  std::optional<BridgeInputs> seen;
  bool body_gone = false;
  auto owner = std::make_shared<int>(0);
  // Never dereferenced: only its identity travels.
  std::shared_ptr<PromptTracker> tracker(owner, reinterpret_cast<PromptTracker*>(owner.get()));
  std::vector<std::string> lines;
  agent::LineSink sink(
      [&](std::string_view line, agent::LineDirection) { lines.emplace_back(line); });
  agent::SpawnedAgentProcess adopt;
  adopt.pending_stdout = "half a line";
  config::Harness harness{"agent", {"--acp"}, {{"K", "V"}}};

  vt.run([&]() -> awaitable<void> {
    // Its destructor runs when the body's frame goes. The body never returns by itself, so a set
    // flag means that it was aborted.
    struct Gone {
      bool* flag;
      ~Gone() { *flag = true; }
    };
    auto handle = start_runtime_with(
        vt.ctx.get_executor(),
        [&](BridgeInputs in) -> awaitable<void> {
          Gone guard{&body_gone};
          in.connected.send(true);
          // Comes after the send, as the sender moves away with the rest of the inputs.
          seen.emplace(std::move(in));
          auto [never_tx, never] = async::make_oneshot<int>();
          (void)co_await never.receive();
        },
        api("http://h:8080//"), credentials("tok"), harness, "/work/space", sink, tracker,
        std::move(adopt));
    for (int i = 0; i < 4; ++i) co_await yield();
    CO_ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(handle.connected.borrow());  // the body holds the handle's flag
    EXPECT_FALSE(body_gone);
    { auto dropped = std::move(handle); }
    // The abort takes effect when the executor next runs, not inside the handle's destructor, so a
    // few turns are given.
    for (int i = 0; i < 4; ++i) co_await yield();
    EXPECT_TRUE(body_gone);
  });

  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->url, "ws://h:8080/runtime/ws");
  EXPECT_EQ(seen->token, "tok");
  EXPECT_EQ(seen->harness, harness);
  EXPECT_EQ(seen->workspace, std::filesystem::path("/work/space"));
  EXPECT_EQ(seen->tracker.get(), tracker.get());
  ASSERT_TRUE(seen->observer);
  (*seen->observer)("a line", agent::LineDirection::Stdout);
  EXPECT_EQ(lines, std::vector<std::string>{"a line"});
  ASSERT_TRUE(seen->adopt);
  EXPECT_EQ(seen->adopt->pending_stdout, "half a line");
}

TEST(StartRuntime, NothingOptionalStaysNothing) {
  async::testing::VirtualTime vt;
  bool ran = false;
  vt.run([&]() -> awaitable<void> {
    auto handle = start(vt.ctx.get_executor(), [&](BridgeInputs in) -> awaitable<void> {
      ran = true;
      EXPECT_FALSE(in.observer);
      EXPECT_FALSE(in.adopt);
      EXPECT_EQ(in.tracker, nullptr);
      EXPECT_FALSE(in.connected.borrow());  // made false
      co_return;
    });
    // This body returns by itself, so it can be joined; the bodies that hold on would never
    // finish.
    co_await handle.task.join();
  });
  // The checks above sit inside the body, and a body that never ran would let the test pass
  // without them.
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tessild::daemon
