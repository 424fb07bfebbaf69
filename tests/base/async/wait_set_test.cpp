#include "base/async/wait_set.hpp"

#include <optional>
#include <vector>

#include "base/async/queue.hpp"
#include "base/async/task.hpp"
#include "base/async/watch.hpp"
#include "base/async_support.hpp"

namespace tessild::async {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::VirtualTime;

std::vector<Readiness> sources_of(Receiver<int>& queue, WatchReceiver<int>& watch) {
  std::vector<Readiness> sources;
  sources.push_back(queue.readiness());
  sources.push_back(watch.readiness());
  return sources;
}

// One set, waited on round after round: each wait ends when its round's
// source changes, and not before, however often the set was woken before.
TEST(AsyncWaitSet, EachWaitEndsWhenASourceHoldsAndNotBefore) {
  enum class Source { Queue, Watch };
  struct Round {
    Source source;
    Clock::duration after;  // zero: it already holds when the wait starts
  };
  const Round rounds[] = {
      {Source::Queue, 0s}, {Source::Queue, 2s}, {Source::Watch, 1s},
      {Source::Watch, 0s}, {Source::Queue, 3s}, {Source::Watch, 5s},
  };
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [queue_tx, queue_rx] = make_queue<int>();
    auto [watch_tx, watch_rx] = make_watch(0);
    WaitSet set(sources_of(queue_rx, watch_rx));
    int value = 0;
    for (const auto& round : rounds) {
      auto fire = [&, round] {
        if (round.source == Source::Queue)
          (void)queue_tx.send(++value);
        else
          (void)watch_tx.send(++value);
      };
      std::optional<Task<void>> later;
      if (round.after == 0s)
        fire();
      else
        later.emplace(spawn(vt.ctx.get_executor(), [&, fire, round]() -> awaitable<void> {
          co_await vt.clock.sleep_for(round.after);
          fire();
        }));
      const auto start = vt.clock.now();
      co_await set.until_any();
      EXPECT_EQ(vt.clock.now() - start, round.after) << "round with value " << value;
      // Taken, so the next round's wait has nothing that holds.
      if (round.source == Source::Queue)
        EXPECT_EQ(queue_rx.try_receive(), value);
      else
        EXPECT_EQ(watch_rx.borrow_and_update().value, value);
    }
  });
}

// A wait cut short by an abort leaves the set as it was: the next wait
// still parks, and still ends on a change.
TEST(AsyncWaitSet, AnAbortedWaitLeavesTheSetFitForTheNext) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [queue_tx, queue_rx] = make_queue<int>();
    auto [watch_tx, watch_rx] = make_watch(0);
    WaitSet set(sources_of(queue_rx, watch_rx));
    auto waiting =
        spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> { co_await set.until_any(); });
    co_await vt.clock.sleep_for(1s);
    waiting.abort();
    auto r = co_await waiting.join();
    EXPECT_TRUE(!r && r.error().is_aborted());
    auto sender = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
      co_await vt.clock.sleep_for(4s);
      (void)watch_tx.send(1);
    });
    const auto start = vt.clock.now();
    co_await set.until_any();
    EXPECT_EQ(vt.clock.now() - start, 4s);
  });
}

// A source that holds for good must not keep the rest of the thread, or
// an abort, waiting.
TEST(AsyncWaitSet, ABusyLoopOfReadyWaitsGivesWay) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [queue_tx, queue_rx] = make_queue<int>();
    auto [watch_tx, watch_rx] = make_watch(0);
    (void)queue_tx.send(0);  // never taken
    WaitSet set(sources_of(queue_rx, watch_rx));
    co_await testing::expect_busy_loop_gives_way(vt, [&] { return set.until_any(); });
  });
}

}  // namespace
}  // namespace tessild::async
