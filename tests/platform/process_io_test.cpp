/*
 * Tests run_captured, which runs a program to its end and returns its status with both outputs, or
 * the error that kept it from starting. The helper below turns the coroutine into a plain call.
 */
#include "platform/process_io.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tessild::platform {
namespace {

std::expected<CapturedRun, std::error_code> run(SpawnOptions options) {
  boost::asio::io_context io;
  std::optional<std::expected<CapturedRun, std::error_code>> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await run_captured(options)); },
      boost::asio::detached);
  // Returns when no work is left, which is after the coroutine has filled `out`; reading it
  // earlier would find it empty.
  io.run();
  return std::move(*out);
}

TEST(RunCaptured, ReadsBothOutputsWholeWhileTheyFillTogether) {
  // Each output well past a pipe's buffer, written in turns: reading one
  // to its end before the other would leave the child blocked.
  SpawnOptions options;
  options.program = "/bin/sh";
  // The script's cat meets end of file at once and lets it reach "exit 3".
  options.stdin_mode = Stdio::Null;
  options.args = {
      "-c",
      "i=0; while [ $i -lt 400 ]; do printf '%0512d' 0; printf '%0512d' 1 >&2; i=$((i+1)); "
      "done; cat; exit 3"};
  auto captured = run(options);
  ASSERT_TRUE(captured) << captured.error().message();
  EXPECT_EQ(captured->status, ExitStatus::exited(3));
  // 400 rounds of 512 bytes make 204800 bytes on each stream.
  EXPECT_EQ(captured->out, std::string(400 * 512, '0'));
  EXPECT_EQ(captured->err.size(), 400u * 512);
  // Each round writes 1 padded to 512 digits, so both 0 and 1 occur here.
  EXPECT_EQ(captured->err.find_first_not_of("01"), std::string::npos);
}

TEST(RunCaptured, AProgramThatCannotStartIsTheError) {
  SpawnOptions options;
  options.program = "/nonexistent/tessild-no-such-program";
  auto captured = run(options);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tessild::platform
