#include "platform/process_io.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/clock.hpp"
#include "base/async/select.hpp"

namespace tessild::platform {
namespace {

std::expected<CapturedRun, std::error_code> run(SpawnOptions options) {
  boost::asio::io_context io;
  std::optional<std::expected<CapturedRun, std::error_code>> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await run_captured(options)); },
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

TEST(RunCaptured, ReadsBothOutputsWholeWhileTheyFillTogether) {
  // Each output well past a pipe's buffer, written in turns: reading one
  // to its end before the other would leave the child blocked.
  SpawnOptions options;
  options.program = "/bin/sh";
  options.stdin_mode = Stdio::Null;
  options.args = {
      "-c",
      "i=0; while [ $i -lt 400 ]; do printf '%0512d' 0; printf '%0512d' 1 >&2; i=$((i+1)); "
      "done; cat; exit 3"};
  auto captured = run(options);
  ASSERT_TRUE(captured) << captured.error().message();
  EXPECT_EQ(captured->status, ExitStatus::exited(3));
  EXPECT_EQ(captured->out, std::string(400 * 512, '0'));
  EXPECT_EQ(captured->err.size(), 400u * 512);
  EXPECT_EQ(captured->err.find_first_not_of("01"), std::string::npos);
}

TEST(RunCaptured, AProgramThatCannotStartIsTheError) {
  SpawnOptions options;
  options.program = "/nonexistent/tessild-no-such-program";
  auto captured = run(options);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error(), std::errc::no_such_file_or_directory);
}

TEST(WaitExit, LosesATimeoutToItsDeadline) {
  // The cancelled wait must not come back as the timeout's result.
  SpawnOptions options;
  options.program = "/bin/sleep";
  options.args = {"30"};
  options.stdin_mode = Stdio::Null;
  auto child = spawn_process(options);
  ASSERT_TRUE(child) << child.error().message();
  boost::asio::io_context io;
  async::ManualClock clock;
  std::optional<std::optional<std::expected<ExitStatus, std::error_code>>> out;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        out.emplace(co_await async::timeout(clock, std::chrono::seconds(10), wait_exit(*child)));
      },
      boost::asio::detached);
  while (clock.sleepers() == 0) io.run_one();
  clock.advance(std::chrono::seconds(10));
  io.run();
  ASSERT_TRUE(out);
  EXPECT_FALSE(*out) << "the wait won the timeout";
  EXPECT_FALSE(child->try_wait().value());
}

}  // namespace
}  // namespace tessild::platform
