/*
 * Wraps single Linux socket calls on a descriptor the caller keeps owning; a failed call comes
 * back as last_error().
 */
#include "platform/socket_options.hpp"

#include "platform/os_error.hpp"

#include <cerrno>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace tessild::platform {

std::error_code set_tcp_user_timeout(int socket, std::chrono::milliseconds limit) {
  // The option takes an unsigned int of milliseconds: 30 s goes in as 30000, and 0 selects the
  // system default.
  unsigned int ms = static_cast<unsigned int>(limit.count());
  if (::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms) != 0) return last_error();
  return {};
}

std::expected<std::chrono::milliseconds, std::error_code> tcp_user_timeout(int socket) {
  unsigned int ms = 0;
  socklen_t size = sizeof ms;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, &size) != 0)
    return std::unexpected(last_error());
  return std::chrono::milliseconds(ms);
}

std::expected<std::size_t, std::error_code> socket_unacked_bytes(int socket) {
  int bytes = 0;
  // The count takes in bytes still queued unsent as well as those in flight.
  if (::ioctl(socket, SIOCOUTQ, &bytes) != 0) return std::unexpected(last_error());
  return static_cast<std::size_t>(bytes);
}

}  // namespace tessild::platform
