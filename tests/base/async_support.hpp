// Runs test coroutines on an io_context under a manual clock.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/clock.hpp"
#include "base/async/task.hpp"

// ASSERT_* returns, which a coroutine cannot; this ends the coroutine.
#define CO_ASSERT_TRUE(cond)             \
  do {                                   \
    if (!(cond)) {                       \
      ADD_FAILURE() << "failed: " #cond; \
      co_return;                         \
    }                                    \
  } while (0)

namespace tessild::async::testing {

struct VirtualTime {
  boost::asio::io_context ctx;
  ManualClock clock;

  // Runs `main` to its end, jumping over sleeps, and stops whatever else is
  // still pending with it.
  template <class F>
  void run(F main) {
    std::exception_ptr error;
    bool done = false;
    boost::asio::co_spawn(ctx, std::move(main), [&](std::exception_ptr e) {
      error = e;
      done = true;
      ctx.stop();
    });
    EXPECT_TRUE(clock.run(ctx, std::chrono::seconds(5))) << "stalled";
    EXPECT_TRUE(done);
    if (error) std::rethrow_exception(error);
  }
};

// Lets every handler that is ready now run before going on.
inline boost::asio::awaitable<void> yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// A loop awaiting `step` (which finds something ready every time) on a task
// of its own lets another task in long before it is through, and so can be
// aborted meanwhile.
template <class Step>
boost::asio::awaitable<void> expect_busy_loop_gives_way(VirtualTime& vt, Step step) {
  constexpr int kLoops = 10000;
  int loops = 0;
  auto busy = spawn(vt.ctx.get_executor(), [&]() -> boost::asio::awaitable<void> {
    while (loops < kLoops) {
      co_await step();
      ++loops;
    }
  });
  int seen_by_other = -1;
  auto other = spawn(vt.ctx.get_executor(), [&]() -> boost::asio::awaitable<void> {
    seen_by_other = loops;
    co_return;
  });
  co_await other.join();
  EXPECT_LT(seen_by_other, 1000);
  busy.abort();
  auto r = co_await busy.join();
  EXPECT_TRUE(!r && r.error().is_aborted());
  EXPECT_LT(loops, kLoops);
}

}  // namespace tessild::async::testing
