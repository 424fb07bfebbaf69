// The presence check: while the runtime link has been up, unchanged, for a
// whole period, ask the service whether it sees this harness connected,
// and say so once when it does not and once when it does again.
//
// Log target "tessild::daemon".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.hpp"
#include "base/async/clock.hpp"
#include "base/async/watch.hpp"
#include "base/report.hpp"

namespace tessild::daemon {

inline constexpr std::chrono::seconds kPresenceInterval{60};
inline constexpr std::chrono::seconds kPresenceTimeout{10};
inline constexpr std::string_view kPresenceAction = "check this harness's presence";

struct PresenceOptions {
  std::chrono::milliseconds interval = kPresenceInterval;
  std::chrono::milliseconds timeout = kPresenceTimeout;
  async::ClockRef clock;
};

// The service's `connected` for this harness, or why it is not known.
using PresenceFetch = std::move_only_function<boost::asio::awaitable<Result<bool>>()>;

// GET /harnesses/me telling the service the link is held, within `timeout`.
PresenceFetch service_presence_fetch(api::ApiClient client,
                                     std::chrono::milliseconds timeout = kPresenceTimeout);

// The decisions, one tick and one answer at a time.
class PresenceCheck {
 public:
  enum class Tick { Idle, Ask };
  enum class Note { None, Debug, Warn, Info };

  // Asks only for a link up at this tick and the one before, unwritten in
  // between; anything else clears the offline report silently.
  Tick on_tick(const async::Seen<bool>& flag);
  Note on_answer(const Result<bool>& connected);

  bool offline_reported() const { return offline_reported_; }

 private:
  bool offline_reported_ = false;
};

// The task body; never returns (the core aborts it).
boost::asio::awaitable<void> watch_presence_with(PresenceFetch fetch,
                                                 async::WatchReceiver<bool> connected,
                                                 PresenceOptions options);
boost::asio::awaitable<void> watch_presence(api::ApiClient client,
                                            async::WatchReceiver<bool> connected,
                                            PresenceOptions options);

}  // namespace tessild::daemon
