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

}  // namespace tessild::async::testing
