/*
 * Tests sleeping, alarms and intervals, mostly on a manual clock. That clock moves in two ways: it
 * jumps to the next deadline when the tasks are idle, or a test calls advance to move it by hand.
 * Tests that advance by hand first yield, so that the spawned tasks have registered their sleeps.
 * Two tests use the real clock and run an io_context directly, which returns once no work is left.
 */
#include "base/async/clock.hpp"

#include "base/async/interval.hpp"
#include "base/async/queue.hpp"
#include "base/async/select.hpp"
#include "base/async/task.hpp"
#include "base/async_support.hpp"

namespace tessild::async {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::VirtualTime;

TEST(AsyncClock, ManualClockJumpsOverIdleTime) {
  VirtualTime vt;
  auto wall = std::chrono::steady_clock::now();
  vt.run([&]() -> awaitable<void> {
    auto start = vt.clock.now();
    auto ex = vt.ctx.get_executor();
    std::vector<int> order;
    auto slow = spawn(ex, [&]() -> awaitable<void> {
      co_await vt.clock.sleep_for(60s);
      order.push_back(60);
    });
    auto fast = spawn(ex, [&]() -> awaitable<void> {
      co_await vt.clock.sleep_for(10s);
      order.push_back(10);
    });
    co_await slow.join();
    // The task spawned second finishes first: order follows the deadlines, not the spawning.
    EXPECT_EQ(order, (std::vector<int>{10, 60}));
    EXPECT_EQ(vt.clock.now() - start, 60s);
  });
  // Sixty virtual seconds must cost almost no real time, which fails if the clock really waits.
  EXPECT_LT(std::chrono::steady_clock::now() - wall, 1s);
}

TEST(AsyncClock, AdvanceWakesDueSleepersOnly) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    int woke = 0;
    auto ex = vt.ctx.get_executor();
    auto a = spawn(ex, [&]() -> awaitable<void> {
      co_await vt.clock.sleep_for(5s);
      ++woke;
    });
    auto b = spawn(ex, [&]() -> awaitable<void> {
      co_await vt.clock.sleep_for(20s);
      ++woke;
    });
    // Spawned tasks need a turn to reach their sleeps. Advancing earlier would make their
    // deadlines count from the later time.
    co_await testing::yield();
    EXPECT_EQ(vt.clock.sleepers(), 2u);
    vt.clock.advance(5s);
    // The advance makes the sleeper due, but its task needs turns on the context before it can
    // raise the count.
    co_await testing::yield();
    co_await testing::yield();
    EXPECT_EQ(woke, 1);
    // The remaining sleeper is due 20 s from the start and the clock stands at 5 s, so 15 s are
    // left.
    EXPECT_EQ(vt.clock.next_deadline(), vt.clock.now() + 15s);
  });
}

// One step over several deadlines wakes their waiters earliest first,
// whether they sleep or wait on an alarm.
TEST(AsyncClock, AdvanceWakesSleepersAndAlarmsEarliestFirst) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    std::vector<int> order;
    auto ex = vt.ctx.get_executor();
    auto sleeper = [&](std::chrono::seconds d) {
      // The duration is captured by value because this helper returns, and its parameter dies,
      // while the task still sleeps.
      return spawn(ex, [&, d]() -> awaitable<void> {
        co_await vt.clock.sleep_for(d);
        order.push_back(static_cast<int>(d.count()));
      });
    };
    auto alarmed = [&](std::chrono::seconds d) {
      return spawn(ex, [&, d]() -> awaitable<void> {
        Alarm alarm(vt.clock, ex, vt.clock.now() + d);
        co_await select(checked_branch<int>([] { return 0; }, alarm.readiness()));
        order.push_back(static_cast<int>(d.count()));
      });
    };
    auto a = sleeper(20s);
    auto b = alarmed(5s);
    auto c = sleeper(1s);
    auto d = alarmed(10s);
    co_await testing::yield();
    // Armed alarms count as sleepers too: two sleeps and two alarms.
    EXPECT_EQ(vt.clock.sleepers(), 4u);
    vt.clock.advance(30s);
    co_await a.join();
    co_await b.join();
    co_await c.join();
    co_await d.join();
    EXPECT_EQ(order, (std::vector<int>{1, 5, 10, 20}));
  });
}

TEST(AsyncClock, RealClockSleeps) {
  boost::asio::io_context ctx;
  auto start = std::chrono::steady_clock::now();
  auto t = spawn(ctx.get_executor(), real_clock().sleep_for(20ms));
  ctx.run();
  // The run returns only when the sleep is over, so the task needs no join.
  EXPECT_TRUE(t.is_finished());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

// Ticks of a 60 s interval whose task is held up for 210 s right after its
// first tick, in seconds from the start: when each came and when it was due.
TEST(AsyncInterval, MissedTicksFollowTheChosenBehaviour) {
  struct Case {
    MissedTick missed;
    std::vector<int> came;
    std::vector<int> due;
  } cases[] = {
      {MissedTick::Burst, {0, 210, 210, 210, 240}, {0, 60, 120, 180, 240}},
      {MissedTick::Delay, {0, 210, 270, 330, 390}, {0, 60, 270, 330, 390}},
      {MissedTick::Skip, {0, 210, 240, 300, 360}, {0, 60, 240, 300, 360}},
  };
  // The second tick, due at 60, comes at 210 in every mode; the modes differ in what follows.
  // Burst still hands out 120 and 180 at once, then waits for 240. Delay counts a full period from
  // the late tick, 210 + 60 = 270. Skip drops the missed ones and returns to the original grid at
  // 240.
  for (const auto& c : cases) {
    VirtualTime vt;
    vt.run([&]() -> awaitable<void> {
      auto start = vt.clock.now();
      auto secs = [&](Clock::time_point t) {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(t - start).count());
      };
      Interval interval(vt.clock, 60s, c.missed);
      std::vector<int> came, due;
      for (int i = 0; i < 5; ++i) {
        auto at = co_await interval.tick();
        came.push_back(secs(vt.clock.now()));
        due.push_back(secs(at));
        // Advancing without awaiting holds the task up: no tick can be taken between 0 and 210.
        if (i == 0) vt.clock.advance(210s);  // the task is busy
      }
      EXPECT_EQ(came, c.came) << static_cast<int>(c.missed);
      EXPECT_EQ(due, c.due) << static_cast<int>(c.missed);
    });
  }
}

TEST(AsyncInterval, ALosingTickBranchKeepsTheSchedule) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto start = vt.clock.now();
    Interval interval(vt.clock, 10s, MissedTick::Delay);
    co_await interval.tick();
    auto [tx, rx] = make_queue<int>();
    tx.send(1);
    // The biased select takes the queued item first, so the tick branch is given up unfinished. It
    // must not use up the tick or shift the deadline, which the checks below find still at 10 s.
    auto r = co_await select_biased(rx.receive_branch(), interval.tick_branch());
    EXPECT_EQ(r.index(), 0u);
    EXPECT_EQ(interval.deadline(), start + 10s);
    EXPECT_EQ(co_await interval.tick(), start + 10s);
  });
}

// An alarm a select checks: it rings at its deadline and not before, one
// whose deadline has passed rings at once, and a dropped one never rings
// and is no sleeper any more.
TEST(AsyncClock, AnAlarmRingsAtItsDeadlineOnlyWhileArmed) {
  struct Case {
    std::chrono::seconds deadline;  // from now; 0 has passed already
    bool dropped_at_5s;
    std::optional<std::chrono::seconds> rang_after;  // of the select
  } cases[] = {{0s, false, 0s}, {10s, false, 10s}, {10s, true, std::nullopt}};
  for (const auto& c : cases) {
    VirtualTime vt;
    vt.run([&]() -> awaitable<void> {
      const auto start = vt.clock.now();
      // The optional lets the feeder destroy the alarm in the middle of the select.
      std::optional<Alarm> alarm(std::in_place, vt.clock, vt.ctx.get_executor(),
                                 start + c.deadline);
      // An alarm already due never registers with the clock.
      EXPECT_EQ(vt.clock.sleepers(), c.deadline > 0s ? 1u : 0u);
      auto [tx, rx] = make_queue<int>();
      auto feeder = spawn(vt.ctx.get_executor(), [&, tx = std::move(tx)]() -> awaitable<void> {
        co_await vt.clock.sleep_for(5s);
        if (c.dropped_at_5s) alarm.reset();
        co_await vt.clock.sleep_for(15s);
        tx.send(1);
      });
      // The readiness is taken from the alarm once, before the wait, and in the dropped case
      // outlives it. The queue is the way out then: its item arrives at 5 + 15 = 20 s and ends a
      // select that the alarm no longer can.
      auto won = co_await select_biased(checked_branch<int>([] { return 0; }, alarm->readiness()),
                                        rx.receive_branch());
      if (c.rang_after) {
        EXPECT_EQ(won.index(), 0u);
        EXPECT_EQ(vt.clock.now() - start, *c.rang_after);
        EXPECT_TRUE(alarm->rang());
      } else {
        EXPECT_EQ(won.index(), 1u);
        EXPECT_EQ(vt.clock.now() - start, 20s);
        EXPECT_EQ(vt.clock.sleepers(), 0u);
      }
      // The feeder holds references to the alarm and other locals of this frame, so it has to
      // finish before they go, even when the alarm won long before 20 s.
      co_await feeder.join();
    });
  }
}

// On the real clock the context's work ends with the alarms: the one that
// rang and the one dropped before its time leave nothing pending.
TEST(AsyncClock, AnAlarmOnTheRealClockRingsAndADroppedOneLeavesNoWork) {
  boost::asio::io_context ctx;
  auto& clock = real_clock();
  Alarm ringing(clock, ctx.get_executor(), clock.now() + 20ms);
  std::optional<Alarm> dropped(std::in_place, clock, ctx.get_executor(), clock.now() + 1h);
  // Dropping must cancel the pending hour-long wait, otherwise the run below would last that hour.
  dropped.reset();
  const auto start = std::chrono::steady_clock::now();
  ctx.run();
  EXPECT_TRUE(ringing.rang());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace tessild::async
