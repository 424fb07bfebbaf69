// Socket settings that the portable socket types do not offer.
#pragma once

#include <chrono>
#include <expected>
#include <system_error>

namespace tessild::platform {

// How long sent data may stay unacknowledged before the kernel fails the
// connection (Linux: TCP_USER_TIMEOUT), so a send to a peer that stopped
// reading cannot stall for ever.
std::error_code set_tcp_user_timeout(int socket, std::chrono::milliseconds limit);
std::expected<std::chrono::milliseconds, std::error_code> tcp_user_timeout(int socket);

}  // namespace tessild::platform
