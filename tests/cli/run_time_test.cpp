#include "cli/run_time.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessild::cli {
namespace {

namespace asio = boost::asio;

struct Marks {
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  bool on_strand = false;
};

// Set when the frame goes: the way a child's handle kills its group.
struct EndMark {
  std::shared_ptr<Marks> marks;
  ~EndMark() { marks->ended = true; }
};

asio::awaitable<void> wait_an_hour(std::shared_ptr<Marks> marks) {
  EndMark mark{marks};
  marks->started = true;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<int> leave_a_task_running(std::shared_ptr<Marks> marks) {
  auto ex = co_await asio::this_coro::executor;
  auto* strand = ex.target<asio::strand<asio::io_context::executor_type>>();
  marks->on_strand = strand && strand->running_in_this_thread();
  asio::co_spawn(ex, wait_an_hour(marks), asio::detached);
  // The strand runs the task's start before this.
  co_await asio::post(ex, asio::use_awaitable);
  co_return 7;
}

asio::awaitable<int> throw_at_once() {
  throw std::runtime_error("no luck");
  co_return 0;
}

TEST(RunOnIoThreads, WhatTheFlowLeftRunningIsUnwoundBeforeItReturns) {
  auto marks = std::make_shared<Marks>();
  int status = run_on_io_threads([&] { return leave_a_task_running(marks); }, "x: ");
  EXPECT_EQ(status, 7);
  EXPECT_TRUE(marks->on_strand);
  EXPECT_TRUE(marks->started);
  EXPECT_TRUE(marks->ended);
}

TEST(RunOnIoThreads, AFlowThatThrowsIsPrintedAfterThePrefixAndFails) {
  testing::internal::CaptureStderr();
  int status = run_on_io_threads([] { return throw_at_once(); }, "tessild service: ");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tessild service: no luck\n");
  EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace tessild::cli
