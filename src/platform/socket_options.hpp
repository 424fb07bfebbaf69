// Socket settings that the portable socket types do not offer.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <system_error>

namespace tessild::platform {

// How long sent data may stay unacknowledged before the kernel fails the
// connection (Linux: TCP_USER_TIMEOUT), so a send to a peer that stopped
// reading cannot stall for ever.
std::error_code set_tcp_user_timeout(int socket, std::chrono::milliseconds limit);
std::expected<std::chrono::milliseconds, std::error_code> tcp_user_timeout(int socket);

// The bytes written to the socket that the peer has not acknowledged yet
// (Linux: SIOCOUTQ). A value that stays put while a write waits shows a
// peer that takes nothing.
std::expected<std::size_t, std::error_code> socket_unacked_bytes(int socket);

}  // namespace tessild::platform
