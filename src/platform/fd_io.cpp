/*
 * Loops over write(2) and read(2) that turn errno into an error_code; they share no state.
 */
#include "platform/fd_io.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace tessild::platform {

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // Nothing taken would be retried forever, even in a signal handler.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    // After a short write the next round sends the rest: of 10 bytes with 4 taken, the last 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // Zero counts as success, so callers must check the count for the end.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

}  // namespace tessild::platform
