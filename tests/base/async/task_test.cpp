/*
 * Starts coroutines with spawn() and checks what becomes of them when their Task handle is joined,
 * aborted, dropped or detached. Most tests run in VirtualTime, so sleeps of minutes take no real
 * time and a step falls at an exact moment. The last two use a plain io_context and the real
 * clock, because they need several threads or a context destroyed with work pending. The tasks
 * write to locals of the test by reference, so those locals have to outlive the coroutine frames.
 */
#include "base/async/task.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/async/queue.hpp"
#include "base/async_support.hpp"

namespace tessild::async {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::VirtualTime;

// Placed as a local in a coroutine, it sets the flag when the frame is unwound or destroyed,
// whichever way that happens. The flag has to outlive the frame.
struct Unwound {
  bool* flag;
  ~Unwound() { *flag = true; }
};

// A task that was already woken when the abort came runs on to its next
// suspension point, and no further.
TEST(AsyncTask, AbortStopsTheTaskAtItsNextSuspensionPoint) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [tx, rx] = make_queue<int>();
    std::vector<int> got;
    bool unwound = false;
    auto task = spawn(vt.ctx.get_executor(), [&, rx = std::move(rx)]() mutable -> awaitable<int> {
      Unwound guard{&unwound};
      for (;;) {
        auto v = co_await rx.receive();
        got.push_back(*v);
      }
    });
    // Gives the task time to start and park in receive(), so that the send below has a waiter to
    // wake.
    co_await vt.clock.sleep_for(1s);
    EXPECT_TRUE(tx.send(1));  // wakes the task
    // Nothing suspends between the send and this call, so the task is woken but has not yet run.
    // It then takes the 1, loops, and is stopped at the second receive(), which is why got holds
    // exactly one value.
    task.abort();
    EXPECT_FALSE(task.is_finished());
    auto result = co_await task.join();
    EXPECT_EQ(got, std::vector<int>{1});
    EXPECT_TRUE(unwound);
    CO_ASSERT_TRUE(!result.has_value());
    EXPECT_TRUE(result.error().is_aborted());
    EXPECT_EQ(result.error().what(), "the task was aborted");
    // The receiver went down with the task's frame.
    EXPECT_FALSE(tx.send(2));
  });
}

TEST(AsyncTask, DroppingTheHandleAbortsASleepingTask) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    int steps = 0;
    bool unwound = false;
    {
      auto task = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
        Unwound guard{&unwound};
        for (;;) {
          ++steps;
          co_await vt.clock.sleep_for(60s);
        }
      });
      // Steps fall at 0, 60 and 120 s, so the handle is dropped in the middle of the third sleep.
      co_await vt.clock.sleep_for(150s);
    }
    // Long enough for ten more steps if the loop were still alive.
    co_await vt.clock.sleep_for(600s);
    EXPECT_EQ(steps, 3);
    EXPECT_TRUE(unwound);
    EXPECT_EQ(vt.clock.sleepers(), 0u);
  });
}

TEST(AsyncTask, RetryLoopThatLetsCancellationThroughStopsOnAbort) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    int retries = 0;
    auto task = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
      for (;;) {
        try {
          co_await vt.clock.sleep_for(10s);
          throw std::runtime_error("try again");
        } catch (const std::exception& e) {
          // Cancellation arrives as an exception that this handler also catches. Swallowed here,
          // it would count as one more retry and the loop would go on.
          if (is_cancellation(e)) throw;
          ++retries;
        }
      }
    });
    // The sleeps end at 10, 20 and 30 s, giving three retries, and the abort lands in the fourth
    // sleep.
    co_await vt.clock.sleep_for(35s);
    task.abort();
    auto r = co_await task.join();
    EXPECT_TRUE(!r && r.error().is_aborted());
    EXPECT_EQ(retries, 3);
  });
}

TEST(AsyncTask, JoinGivesTheValueOrTheFailure) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto ex = vt.ctx.get_executor();
    auto ok = spawn(ex, [&]() -> awaitable<int> {
      co_await vt.clock.sleep_for(10s);
      co_return 42;
    });
    auto bad = spawn(ex, [&]() -> awaitable<void> {
      co_await vt.clock.sleep_for(1s);
      throw std::runtime_error("disk full");
    });
    auto value = co_await ok.join();
    EXPECT_EQ(value, 42);
    // This task failed at 1 s, nine seconds before the join, so its failure has to be kept until
    // someone asks.
    auto failure = co_await bad.join();
    CO_ASSERT_TRUE(!failure);
    EXPECT_FALSE(failure.error().is_aborted());
    EXPECT_EQ(failure.error().what(), "the task failed: disk full");
    EXPECT_EQ(failure.error().report().render_detailed(),
              Report("disk full")
                  .context("the task failed", "tessild::async::JoinError")
                  .render_detailed());
    // A task that ended before the abort keeps its value.
    ok.abort();
    EXPECT_TRUE(ok.is_finished());
  });
}

TEST(AsyncTask, DetachedTaskRunsOn) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    bool done = false;
    // Without detach() the temporary handle would die at the end of this statement and take the
    // task with it.
    spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
      co_await vt.clock.sleep_for(5s);
      done = true;
    }).detach();
    co_await vt.clock.sleep_for(10s);
    EXPECT_TRUE(done);
  });
}

// Handles dropped on other threads while their tasks wait on a
// multi-threaded io_context: every task unwinds and run() returns.
TEST(AsyncTask, AbortFromOtherThreads) {
  boost::asio::io_context ctx;
  std::atomic<int> unwound = 0;
  struct Count {
    std::atomic<int>* n;
    ~Count() { ++*n; }
  };
  std::vector<Task<void>> tasks;
  for (int i = 0; i < 64; ++i)
    tasks.push_back(spawn(ctx.get_executor(), [&]() -> awaitable<void> {
      // The counter is atomic because frames may unwind on any of the three runner threads.
      Count c{&unwound};
      co_await real_clock().sleep_for(1h);
    }));
  // Runners start after all tasks are spawned, since run() returns as soon as its context has no
  // work left.
  std::vector<std::thread> runners;
  for (int i = 0; i < 3; ++i) runners.emplace_back([&] { ctx.run(); });
  std::this_thread::sleep_for(20ms);
  std::vector<std::thread> droppers;
  for (int d = 0; d < 4; ++d)
    droppers.emplace_back([&, d] {
      // Assigning an empty Task drops the old handle. Each thread takes every fourth index, such
      // as 1, 5, 9 for d = 1, so no element is touched by two threads.
      for (std::size_t i = d; i < tasks.size(); i += 4) tasks[i] = Task<void>();
    });
  for (auto& t : droppers) t.join();
  // These joins return only once no sleep is pending; a task missed by the abort would hold them
  // for an hour.
  for (auto& t : runners) t.join();
  EXPECT_EQ(unwound, 64);
}

// An io_context torn down under running tasks, one holding the handle of
// another, destroys both frames without touching freed state.
TEST(AsyncTask, ContextShutdownUnderRunningTasks) {
  bool outer_unwound = false, inner_unwound = false;
  {
    boost::asio::io_context ctx;
    auto outer = spawn(ctx.get_executor(), [&]() -> awaitable<void> {
      Unwound guard{&outer_unwound};
      // The inner handle lives in the outer frame, so destroying that frame drops the handle while
      // the context is already going down.
      auto inner = spawn(co_await boost::asio::this_coro::executor, [&]() -> awaitable<void> {
        Unwound inner_guard{&inner_unwound};
        co_await real_clock().sleep_for(1h);
      });
      co_await real_clock().sleep_for(1h);
    });
    ctx.run_for(20ms);
    // The handle is declared after ctx and would be destroyed first, aborting the task. Detaching
    // leaves the frames for the context's destructor to destroy.
    outer.detach();
  }
  EXPECT_TRUE(outer_unwound);
  EXPECT_TRUE(inner_unwound);
}

}  // namespace
}  // namespace tessild::async
