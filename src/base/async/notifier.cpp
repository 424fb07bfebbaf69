#include "base/async/notifier.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/parked.hpp"

namespace tessild::async::detail {

namespace asio = boost::asio;

std::uint64_t Notifier::epoch() const {
  // Acquire pairs with the increment: a waiter that reads the new epoch
  // also sees the change made before the notify.
  return epoch_.load(std::memory_order_acquire);
}

void Notifier::notify_all() {
  std::lock_guard lock(mutex_);
  epoch_.fetch_add(1, std::memory_order_release);
  for (auto& weak : parked_)
    if (auto p = weak.lock()) wake(*p);
  parked_.clear();
}

asio::awaitable<void> Notifier::wait(std::uint64_t seen) {
  auto parked = std::make_shared<Parked>();
  {
    std::lock_guard lock(mutex_);
    if (epoch_.load(std::memory_order_relaxed) != seen)
      wake(*parked);
    else
      parked_.push_back(parked);
  }
  co_await park(parked);
  if (is_woken(*parked)) co_return;
  forget(parked);
  throw boost::system::system_error(asio::error::operation_aborted);
}

void Notifier::forget(const std::shared_ptr<Parked>& parked) {
  std::lock_guard lock(mutex_);
  std::erase_if(parked_, [&](const std::weak_ptr<Parked>& w) {
    auto p = w.lock();
    return !p || p == parked;
  });
}

asio::awaitable<void> Notifier::wait_any(std::span<Notifier* const> notifiers,
                                         std::span<const std::uint64_t> seen) {
  co_await wait_any(notifiers, seen, std::make_shared<Parked>());
}

asio::awaitable<void> Notifier::wait_any(std::span<Notifier* const> notifiers,
                                         std::span<const std::uint64_t> seen,
                                         const std::shared_ptr<Parked>& parked) {
  rearm(*parked);
  // Enlisted one by one: a notifier that moved on already wakes the entry,
  // and the rest are left below.
  for (std::size_t i = 0; i < notifiers.size(); ++i) {
    auto* n = notifiers[i];
    if (!n) continue;
    std::lock_guard lock(n->mutex_);
    if (n->epoch_.load(std::memory_order_relaxed) != seen[i]) {
      wake(*parked);
      break;
    }
    n->parked_.push_back(parked);
  }
  co_await park(parked);
  bool woken = is_woken(*parked);
  // The notifiers that did not wake the entry still list it.
  for (auto* n : notifiers)
    if (n) n->forget(parked);
  if (!woken) throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace tessild::async::detail
