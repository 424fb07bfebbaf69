#include "base/async/notifier.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/parked.hpp"

namespace tessild::async::detail {

namespace asio = boost::asio;

std::uint64_t Notifier::epoch() const {
  return epoch_.load();
}

void Notifier::notify_all() {
  epoch_.fetch_add(1);
  // A waiter lists itself before it reads the epoch, so one that missed
  // this change is counted here: with none, there is nobody to wake.
  if (listed_.load() == 0) return;
  std::lock_guard lock(mutex_);
  for (auto& weak : parked_)
    if (auto p = weak.lock()) wake(*p);
  parked_.clear();
  listed_.store(0);
}

bool Notifier::list(const std::shared_ptr<Parked>& parked, std::uint64_t seen) {
  parked_.push_back(parked);
  listed_.store(parked_.size());
  if (epoch_.load() == seen) return true;
  parked_.pop_back();
  listed_.store(parked_.size());
  return false;
}

asio::awaitable<void> Notifier::wait(std::uint64_t seen) {
  auto parked = std::make_shared<Parked>();
  {
    std::lock_guard lock(mutex_);
    if (!list(parked, seen)) wake(*parked);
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
  listed_.store(parked_.size());
}

asio::awaitable<void> Notifier::wait_any(std::span<Notifier* const> notifiers,
                                         std::span<const std::uint64_t> seen) {
  // Named: g++ 12 destroys temporaries inside a co_await twice.
  auto parked = std::make_shared<Parked>();
  co_await wait_any(notifiers, seen, parked);
}

asio::awaitable<void> Notifier::wait_any(std::span<Notifier* const> notifiers,
                                         std::span<const std::uint64_t> seen,
                                         const std::shared_ptr<Parked>& parked) {
  auto wait = wait_any_or_cancelled(notifiers, seen, parked);
  if (!co_await std::move(wait)) throw boost::system::system_error(asio::error::operation_aborted);
}

asio::awaitable<bool> Notifier::wait_any_or_cancelled(std::span<Notifier* const> notifiers,
                                                      std::span<const std::uint64_t> seen,
                                                      std::shared_ptr<Parked> parked) {
  rearm(*parked);
  // Enlisted one by one: a notifier that moved on already wakes the entry,
  // and the rest are left below.
  for (std::size_t i = 0; i < notifiers.size(); ++i) {
    auto* n = notifiers[i];
    if (!n) continue;
    std::lock_guard lock(n->mutex_);
    if (!n->list(parked, seen[i])) {
      wake(*parked);
      break;
    }
  }
  co_await park(parked);
  bool woken = is_woken(*parked);
  // The notifiers that did not wake the entry still list it.
  for (auto* n : notifiers)
    if (n) n->forget(parked);
  co_return woken;
}

}  // namespace tessild::async::detail
