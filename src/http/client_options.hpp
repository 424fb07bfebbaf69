// How a client and its pool of connections behave: the clock, the trusted
// roots, the user agent, flow control and the limits that apply to every
// request.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "base/async/clock.hpp"
#include "http/redirect.hpp"

namespace tessild::http {

struct ClientOptions {
  async::ClockRef clock;
  // Trust only these roots (PEM) in place of the system's; for tests.
  std::optional<std::string> roots_pem;
  RedirectPolicy redirects;  // none followed
  std::optional<std::string> user_agent;
  // Body bytes held unread before the transfer pauses until they are taken.
  std::size_t pause_threshold = 1 << 20;
  // Until the connection is made (libcurl's own timer); libcurl's default
  // when unset.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The time limit of a request that sets none.
  std::optional<async::Clock::duration> default_time_limit;
  // A pooled connection idle longer than this is closed instead of reused.
  std::optional<std::chrono::seconds> idle_connection_limit;
};

}  // namespace tessild::http
