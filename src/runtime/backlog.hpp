// What the runtime link holds for the peer and has not written yet, shared
// by the application, which charges each message it queues, and the
// transport, which discharges it once written. Past the bound the
// application takes no more work for the peer until the transport makes
// room: a peer that stops reading then stops the producer instead of
// filling memory. Safe across threads.
#pragma once

#include <atomic>
#include <cstddef>

#include <boost/asio/awaitable.hpp>

#include "base/async/branch.hpp"
#include "base/async/notifier.hpp"

namespace tessild::runtime {

// Room for a few large agent lines, and far more than a peer that reads at
// all leaves behind.
inline constexpr std::size_t kLinkBacklogBytes = std::size_t{4} << 20;

class LinkBacklog {
 public:
  explicit LinkBacklog(std::size_t bound = kLinkBacklogBytes) : bound_(bound) {}
  LinkBacklog(const LinkBacklog&) = delete;
  LinkBacklog& operator=(const LinkBacklog&) = delete;

  // Before the message is queued; a message that is not queued after all
  // is discharged again.
  void charge(std::size_t bytes);
  void discharge(std::size_t bytes);

  // Whether the bound is reached; never once the transport has ended.
  bool full() const;
  // Ready while there is room, and once the transport has ended.
  async::Readiness room();
  // Completes once room() is ready.
  boost::asio::awaitable<void> wait_for_room();
  // The transport has ended: nobody is to wait for room any more.
  void end();

  std::size_t held_bytes() const { return held_.load(std::memory_order_acquire); }
  std::size_t held_messages() const { return messages_.load(std::memory_order_acquire); }

 private:
  const std::size_t bound_;
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> messages_{0};
  std::atomic<bool> ended_{false};
  async::detail::Notifier notifier_;
};

}  // namespace tessild::runtime
