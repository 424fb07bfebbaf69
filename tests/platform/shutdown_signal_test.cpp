#include "platform/shutdown_signal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/select.hpp"
#include "platform/fd_io.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace tessild::platform {
namespace {

struct Pipe {
  UniqueFd read, write;
};

Pipe make_pipe() {
  std::array<int, 2> fds{};
  EXPECT_EQ(::pipe2(fds.data(), O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

boost::asio::awaitable<void> at_once() {
  co_return;
}

// Whether the signal has come, without waiting for it.
boost::asio::awaitable<bool> signalled(ShutdownSignal& signal) {
  auto now = at_once();
  auto r = co_await async::select_biased(signal.branch(), std::move(now));
  co_return r.index() == 0;
}

// Runs the coroutine to its end; the limit only matters when it hangs.
void run(boost::asio::io_context& ctx, std::function<boost::asio::awaitable<void>()> body) {
  bool done = false;
  boost::asio::co_spawn(ctx, body(), [&](std::exception_ptr e) {
    done = true;
    ctx.stop();
    if (e) std::rethrow_exception(e);
  });
  ctx.run_for(std::chrono::seconds(20));
  EXPECT_TRUE(done) << "the coroutine did not end";
}

TEST(ShutdownSignal, EndOrFailureOfInputEndsTheWait) {
  test_support::TempDir dir;
  std::ofstream(dir / "input.txt") << std::string(1000, 'x');
  struct Case {
    const char* name;
    std::function<UniqueFd()> open;
  };
  const Case cases[] = {
      {"closed pipe", [] { return make_pipe().read; }},
      {"pipe with bytes, then closed",
       [] {
         auto p = make_pipe();
         EXPECT_TRUE(write_all(p.write.get(), std::string(700, 'y')));
         return std::move(p.read);
       }},
      {"null device", [] { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }},
      {"regular file",
       [&] { return UniqueFd(::open((dir / "input.txt").c_str(), O_RDONLY | O_CLOEXEC)); }},
      // read() fails with EISDIR.
      {"directory", [&] { return UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd input = c.open();
    ASSERT_TRUE(input.valid());
    boost::asio::io_context ctx;
    ShutdownSignal signal(ctx.get_executor(), input.get());
    run(ctx, [&]() -> boost::asio::awaitable<void> {
      co_await signal.wait();
      // Completes once, then stays complete.
      EXPECT_TRUE(co_await signalled(signal));
    });
  }
}

TEST(ShutdownSignal, DescriptorThatIsNotOpenEndsTheWait) {
  // Far above anything the test or the signal opens, so no new descriptor
  // takes the number.
  const int closed = 4000;
  ASSERT_EQ(::fcntl(closed, F_GETFD), -1);
  boost::asio::io_context ctx;
  ShutdownSignal signal(ctx.get_executor(), closed);
  run(ctx, [&]() -> boost::asio::awaitable<void> { co_await signal.wait(); });
}

TEST(ShutdownSignal, BytesOnOpenInputAreDrainedAndIgnored) {
  auto input = make_pipe();
  boost::asio::io_context ctx;
  ShutdownSignal signal(ctx.get_executor(), input.read.get());
  run(ctx, [&]() -> boost::asio::awaitable<void> {
    EXPECT_FALSE(co_await signalled(signal));  // arms it
    // Four times a pipe's capacity: the write ends only if the reader drains.
    std::thread writer(
        [&] { EXPECT_TRUE(write_all(input.write.get(), std::string(256 << 10, 'z'))); });
    writer.join();
    EXPECT_FALSE(co_await signalled(signal));
    input.write.reset();
    co_await signal.wait();
  });
}

class ShutdownSignalOnSignal : public ::testing::TestWithParam<int> {};

TEST_P(ShutdownSignalOnSignal, EndsTheWaitWhileInputStaysOpen) {
  auto input = make_pipe();
  boost::asio::io_context ctx;
  ShutdownSignal signal(ctx.get_executor(), input.read.get());
  run(ctx, [&]() -> boost::asio::awaitable<void> {
    EXPECT_FALSE(co_await signalled(signal));
    EXPECT_EQ(::kill(::getpid(), GetParam()), 0);
    co_await signal.wait();
  });
}

std::string signal_name(const ::testing::TestParamInfo<int>& param) {
  return param.param == SIGINT ? "Int" : param.param == SIGTERM ? "Term" : "Hup";
}

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownSignalOnSignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP), signal_name);

// The reader sits in poll() on input that never ends; going away must not
// wait for it.
TEST(ShutdownSignal, DestructionJoinsTheReaderWhileInputIsOpen) {
  auto input = make_pipe();
  boost::asio::io_context ctx;
  {
    ShutdownSignal signal(ctx.get_executor(), input.read.get());
    run(ctx, [&]() -> boost::asio::awaitable<void> { EXPECT_FALSE(co_await signalled(signal)); });
  }
  // The reader is gone: the pipe has no reader left to drain it, and bytes stay.
  ASSERT_TRUE(write_all(input.write.get(), "abc"));
  std::array<char, 8> buf{};
  auto got = read_some(input.read.get(), buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 3u);
}

}  // namespace
}  // namespace tessild::platform
