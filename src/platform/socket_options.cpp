#include "platform/socket_options.hpp"

#include "platform/os_error.hpp"

#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tessild::platform {

std::error_code set_tcp_user_timeout(int socket, std::chrono::milliseconds limit) {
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

}  // namespace tessild::platform
