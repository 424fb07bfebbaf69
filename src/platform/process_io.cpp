/*
 * Turns a child's pipes and exit into awaitable results. run_captured spawns the child, drains
 * both outputs, then lets wait_exit alternate try_wait with ExitWatch::changed until a status
 * appears. The watch only says when to ask; try_wait alone decides whether the child has ended.
 * Completion errors arrive as values through as_tuple, so each wait sorts out cancellation itself.
 */
#include "platform/process_io.hpp"

#include <chrono>
#include <optional>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace tessild::platform {

namespace asio = boost::asio;
using boost::system::error_code;

asio::awaitable<std::string> read_to_end(asio::posix::stream_descriptor& pipe) {
  constexpr auto kNothrow = asio::as_tuple(asio::use_awaitable);
  std::string out;
  char buffer[8192];
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), kNothrow);
    out.append(buffer, n);
    // End of file arrives as an error too, so a normal end and a failure alike return the bytes
    // gathered so far.
    if (ec) co_return out;
  }
}

namespace {

// How often a child without an exit descriptor is asked.
constexpr std::chrono::milliseconds kPollInterval{10};

}  // namespace

ExitWatch::ExitWatch(const asio::any_io_executor& executor, const ChildProcess& child)
    : poll_(executor) {
  // The stream descriptor closes what it holds, so it gets a duplicate; with an exit_fd of -1
  // there is none, and changed() uses the timer alone.
  if (auto fd = duplicate_fd(child.exit_fd())) descriptor_.emplace(executor, fd.release());
}

asio::awaitable<bool> ExitWatch::changed() {
  constexpr auto kNothrow = asio::as_tuple(asio::use_awaitable);
  error_code ec;
  if (descriptor_) {
    std::tie(ec) =
        co_await descriptor_->async_wait(asio::posix::descriptor_base::wait_read, kNothrow);
    if (!ec) co_return true;
    // Thrown, not returned: a select or timeout would take a returned value
    // as the winner over the branch that cancelled it.
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    descriptor_.reset();  // a descriptor that fails is given up for polling
  }
  poll_.expires_after(kPollInterval);
  std::tie(ec) = co_await poll_.async_wait(kNothrow);
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  co_return false;
}

void ExitWatch::cancel() {
  error_code ignored;
  if (descriptor_) descriptor_->cancel(ignored);
  poll_.cancel();
}

asio::awaitable<std::expected<ExitStatus, std::error_code>> wait_exit(ChildProcess& child,
                                                                      ExitWatch& watch) {
  for (;;) {
    // Asked before the first wait, so a child that has already ended costs no delay. When polling,
    // one that ends 25 ms in is noticed at about 30 ms.
    auto status = child.try_wait();
    if (!status) co_return std::unexpected(status.error());
    if (*status) co_return **status;
    co_await watch.changed();
  }
}

asio::awaitable<std::expected<ExitStatus, std::error_code>> wait_exit(ChildProcess& child) {
  ExitWatch watch(co_await asio::this_coro::executor, child);
  co_return co_await wait_exit(child, watch);
}

asio::awaitable<std::expected<CapturedRun, std::error_code>> run_captured(SpawnOptions options) {
  using namespace asio::experimental::awaitable_operators;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  auto child = spawn_process(options);
  if (!child) co_return std::unexpected(child.error());
  auto executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor out(executor, child->take_stdout().release());
  asio::posix::stream_descriptor err(executor, child->take_stderr().release());
  // Both pipes are read at once: read in turn, a child blocked on a full error pipe would never
  // close its output.
  auto [out_bytes, err_bytes] = co_await (read_to_end(out) && read_to_end(err));
  // Closed outputs do not prove an exit, as a child may close them and run on.
  auto status = co_await wait_exit(*child);
  if (!status) co_return std::unexpected(status.error());
  co_return CapturedRun{*status, std::move(out_bytes), std::move(err_bytes), child->pid()};
}

}  // namespace tessild::platform
