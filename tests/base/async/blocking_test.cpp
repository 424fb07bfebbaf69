/*
 * Exercises run_blocking, which moves a callable to another thread and hands its outcome back to
 * the awaiting coroutine. The outcome is tested before it is read: a value when the work returns,
 * an error carrying the exception's message when it throws. The coroutines run under VirtualTime
 * on a single thread, so work that blocked there would stop the clock and its sleepers too.
 */
#include "base/async/blocking.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/async/task.hpp"
#include "base/async_support.hpp"

namespace tessild::async {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::VirtualTime;

TEST(AsyncBlocking, WorkRunsOnAnotherThreadAndItsResultComesBack) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    const auto caller = std::this_thread::get_id();
    auto text = co_await run_blocking([&] {
      EXPECT_NE(std::this_thread::get_id(), caller);
      return std::make_unique<std::string>("from the worker");  // move-only is fine
    });
    CO_ASSERT_TRUE(text.has_value());
    EXPECT_EQ(**text, "from the worker");

    int ran = 0;
    auto nothing = co_await run_blocking([&] { ++ran; });
    EXPECT_TRUE(nothing.has_value());
    EXPECT_EQ(ran, 1);
  });
}

TEST(AsyncBlocking, WhatTheWorkThrowsIsAFailedJoin) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto result = co_await run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    CO_ASSERT_TRUE(!result.has_value());
    EXPECT_FALSE(result.error().is_aborted());
    EXPECT_EQ(result.error().message(), "disk on fire");
  });
}

TEST(AsyncBlocking, TheCallersContextRunsOnWhileTheWorkBlocks) {
  VirtualTime vt;
  // The worker waits for a promise that only the ticker fulfils. Were the work run on the caller's
  // thread, the ticker could never reach its third tick and the test would hang instead of
  // failing.
  std::promise<void> release;
  auto released = release.get_future().share();
  vt.run([&]() -> awaitable<void> {
    std::atomic<int> ticks{0};
    auto ticker = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
      for (;;) {
        co_await vt.clock.sleep_for(1s);
        // Exactly 3, not at least 3: the loop never ends, and a second set_value on one promise
        // throws.
        if (++ticks == 3) release.set_value();
      }
    });
    // Blocks a worker until the ticker, on the caller's only thread, has run.
    auto wait = [released] { released.wait(); };
    auto waited = co_await run_blocking(std::move(wait));
    EXPECT_TRUE(waited.has_value());
    EXPECT_GE(ticks.load(), 3);
  });
}

}  // namespace
}  // namespace tessild::async
