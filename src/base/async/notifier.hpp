// Wake-ups for coroutines waiting on shared state; the building block of
// the queue, one-shot, watch, token and task handle.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/branch.hpp"

namespace tessild::async::detail {

struct Parked;

// A waiter reads epoch() before checking its condition and passes it to
// wait(), so a notify between the check and the wait is never lost. Safe
// from any thread.
class Notifier {
 public:
  Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  std::uint64_t epoch() const;
  void notify_all();

  // Completes once the epoch differs from `seen`. Throws operation_aborted
  // when the waiting coroutine is cancelled; the wait consumes nothing, so
  // that is always safe.
  boost::asio::awaitable<void> wait(std::uint64_t seen);

  // Completes once any notifier's epoch differs from the one seen for it
  // (null notifiers are left out); cancelled like wait().
  static boost::asio::awaitable<void> wait_any(std::span<Notifier* const> notifiers,
                                               std::span<const std::uint64_t> seen);
  // The same, parked on `parked`, an entry that no notifier lists: a
  // coroutine that waits over and over keeps one instead of making one.
  static boost::asio::awaitable<void> wait_any(std::span<Notifier* const> notifiers,
                                               std::span<const std::uint64_t> seen,
                                               const std::shared_ptr<Parked>& parked);
  // The same, giving false instead of throwing when cancelled: for a wait
  // whose cancellation is a normal end, such as a select's losing branch.
  static boost::asio::awaitable<bool> wait_any_or_cancelled(std::span<Notifier* const> notifiers,
                                                            std::span<const std::uint64_t> seen,
                                                            std::shared_ptr<Parked> parked);

  // Waits until ready() holds, checking it with `mutex` held. Whoever makes
  // it true calls notify_all() after releasing the mutex.
  template <class Ready>
  boost::asio::awaitable<void> wait_until(std::mutex& mutex, Ready ready) {
    for (;;) {
      auto seen = epoch();
      {
        std::lock_guard lock(mutex);
        if (ready()) co_return;
      }
      co_await wait(seen);
    }
  }

  // The same condition as a select's check.
  template <class Ready>
  Readiness when(std::mutex& mutex, Ready ready) {
    return {this, [&mutex, ready = std::move(ready)] {
              std::lock_guard lock(mutex);
              return ready();
            }};
  }

 private:
  // With mutex_ held: lists the entry unless the epoch moved on from
  // `seen`, checked after listing it. False when it did.
  bool list(const std::shared_ptr<Parked>& parked, std::uint64_t seen);
  void forget(const std::shared_ptr<Parked>& parked);

  mutable std::mutex mutex_;
  // The epoch and the count of entries listed work without mutex_, so that
  // a check and a notify that finds nobody parked take no lock. Both are
  // sequentially consistent: a notify that raises the epoch and then sees
  // no entry was not missed by a waiter that lists itself and then reads
  // the epoch.
  std::atomic<std::uint64_t> epoch_ = 0;
  std::atomic<std::size_t> listed_ = 0;
  std::vector<std::weak_ptr<Parked>> parked_;
};

// Drops one sender of a shared state that counts them in `senders`; the
// last one wakes every waiter so they see the end.
template <class State>
void drop_sender(std::shared_ptr<State>& state) {
  if (!state) return;
  bool last;
  {
    std::lock_guard lock(state->mutex);
    last = --state->senders == 0;
  }
  if (last) state->notifier.notify_all();
  state.reset();
}

}  // namespace tessild::async::detail
