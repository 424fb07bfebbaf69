// Waiting on a child's pipes and its end without blocking the run time.
#pragma once

#include <expected>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "platform/process.hpp"

namespace tessild::platform {

// Every byte until the other end is closed or reading fails.
boost::asio::awaitable<std::string> read_to_end(boost::asio::posix::stream_descriptor& pipe);

// The exit status once the leader has ended; it is not reaped. Watches the
// child's exit descriptor, or polls where the system has none. A
// cancellation is thrown, so the wait can lose a select or a timeout.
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
