#include "base/async/real_time_callback.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace tessild::async {
namespace {

using namespace std::chrono_literals;

// What libcurl relies on: a new start replaces the pending callback and a
// cancel drops it, so a stale timeout never reaches the pool.
TEST(AsyncRealTimeCallback, OnlyTheLastStartRunsAndCancelDropsIt) {
  boost::asio::io_context ctx;
  RealTimeCallback timer(ctx.get_executor());
  std::vector<int> ran;
  timer.start(0ms, [&] { ran.push_back(1); });
  timer.start(0ms, [&] { ran.push_back(2); });
  ctx.run();
  EXPECT_EQ(ran, (std::vector<int>{2}));

  ctx.restart();
  timer.start(0ms, [&] { ran.push_back(3); });
  timer.cancel();
  ctx.run();
  EXPECT_EQ(ran, (std::vector<int>{2}));
}

}  // namespace
}  // namespace tessild::async
