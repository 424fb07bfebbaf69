// Waiting on a child's pipes and its end without blocking the run time.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/process.hpp"

namespace tessild::platform {

// Every byte until the other end is closed or reading fails.
boost::asio::awaitable<std::string> read_to_end(boost::asio::posix::stream_descriptor& pipe);

// Tells when a child may have ended, without asking or reaping it: its exit
// descriptor turning readable, or, where the system has none (or it fails),
// every poll interval. Holds nothing of the child but a duplicate of that
// descriptor, so the child may move while a wait is under way.
class ExitWatch {
 public:
  ExitWatch(const boost::asio::any_io_executor& executor, const ChildProcess& child);

  // Completes once the child may have ended; the caller asks it. True when
  // the descriptor said so: the child has ended, and every later call
  // completes at once. A cancellation is thrown, so the wait can lose a
  // select or a timeout.
  boost::asio::awaitable<bool> changed();
  // Ends a pending changed(); call it on the watch's executor.
  void cancel();

 private:
  std::optional<boost::asio::posix::stream_descriptor> descriptor_;
  boost::asio::steady_timer poll_;
};

// The exit status once the leader has ended; it is not reaped. A
// cancellation is thrown, as by ExitWatch::changed; the watch may be waited
// again after it.
boost::asio::awaitable<std::expected<ExitStatus, std::error_code>> wait_exit(ChildProcess& child,
                                                                             ExitWatch& watch);
// The same with a watch of its own.
boost::asio::awaitable<std::expected<ExitStatus, std::error_code>> wait_exit(ChildProcess& child);

// A child run to its end with both outputs read whole.
struct CapturedRun {
  ExitStatus status;
  std::string out;
  std::string err;
  pid_t pid = -1;  // the id it ran under, which the system may give out again
};

// Starts the child with its standard output and error piped (the options'
// modes for them are overridden), reads both to the end, then awaits its
// exit. The error is that of the start or of the wait. The child's group
// is killed when this returns or is abandoned.
boost::asio::awaitable<std::expected<CapturedRun, std::error_code>> run_captured(
    SpawnOptions options);

}  // namespace tessild::platform
