#include "cli/run_time.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/blocking.hpp"

namespace tessild::cli {
namespace {

namespace asio = boost::asio;

struct Marks {
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  bool on_strand = false;
  // The threads the flow and the task it left ran on.
  std::thread::id flow_thread, task_thread;
};

// Set when the frame goes: the way a child's handle kills its group.
struct EndMark {
  std::shared_ptr<Marks> marks;
  ~EndMark() { marks->ended = true; }
};

asio::awaitable<void> wait_an_hour(std::shared_ptr<Marks> marks) {
  EndMark mark{marks};
  marks->task_thread = std::this_thread::get_id();
  marks->started = true;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<int> leave_a_task_running(std::shared_ptr<Marks> marks) {
  auto ex = co_await asio::this_coro::executor;
  auto* strand = ex.target<asio::strand<asio::io_context::executor_type>>();
  marks->on_strand = strand && strand->running_in_this_thread();
  marks->flow_thread = std::this_thread::get_id();
  asio::co_spawn(ex, wait_an_hour(marks), asio::detached);
  // The strand runs the task's start before this.
  co_await asio::post(ex, asio::use_awaitable);
  co_return 7;
}

asio::awaitable<int> throw_at_once() {
  throw std::runtime_error("no luck");
  co_return 0;
}

TEST(RunOnIoThread, WhatTheFlowLeftRunningIsUnwoundBeforeItReturns) {
  auto marks = std::make_shared<Marks>();
  int status = run_on_io_thread([&] { return leave_a_task_running(marks); }, "x: ");
  EXPECT_EQ(status, 7);
  EXPECT_TRUE(marks->on_strand);
  EXPECT_TRUE(marks->started);
  EXPECT_TRUE(marks->ended);
  // One thread, the caller's, runs it all.
  EXPECT_EQ(marks->flow_thread, std::this_thread::get_id());
  EXPECT_EQ(marks->task_thread, std::this_thread::get_id());
}

TEST(RunOnIoThread, AFlowThatThrowsIsPrintedAfterThePrefixAndFails) {
  testing::internal::CaptureStderr();
  int status = run_on_io_thread([] { return throw_at_once(); }, "tessild service: ");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tessild service: no luck\n");
  EXPECT_EQ(status, 1);
}

asio::awaitable<int> answer_from_a_worker() {
  auto job = [] { return 7; };
  auto answer = co_await async::run_blocking(std::move(job));
  co_return answer.value_or(1);
}

// The program's exit while another thread wakes the flow: the worker's
// answer resumes the flow, which ends, and the run time is torn down at
// once, the worker maybe still inside its wake-up. Under ThreadSanitizer a
// wake-up that reaches the torn-down context shows.
TEST(RunOnIoThread, EndsAtOnceAfterAWakeFromAnotherThread) {
  for (int round = 0; round < 50; ++round)
    ASSERT_EQ(run_on_io_thread(answer_from_a_worker, "x: "), 7) << round;
}

}  // namespace
}  // namespace tessild::cli
