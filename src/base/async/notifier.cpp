#include "base/async/notifier.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/parked.hpp"

namespace tessild::async::detail {

namespace asio = boost::asio;

void wake(Parked& parked) {
  std::lock_guard lock(parked.mutex);
  if (parked.woken) return;
  parked.woken = true;
  parked.timer.cancel();
}

asio::awaitable<bool> park(std::mutex& mutex, const std::shared_ptr<Parked>& parked,
                           const std::function<bool()>& enlist) {
  boost::system::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  // The timer wait starts under the owner's lock, so a wake-up from another
  // thread always finds it armed.
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [&](auto handler) {
        std::lock_guard lock(mutex);
        {
          std::lock_guard armed(parked->mutex);
          parked->timer.async_wait(std::move(handler));
        }
        if (!enlist()) wake(*parked);
      },
      token);
  std::lock_guard lock(parked->mutex);
  co_return parked->woken;
}

std::uint64_t Notifier::epoch() const {
  std::lock_guard lock(mutex_);
  return epoch_;
}

void Notifier::notify_all() {
  std::lock_guard lock(mutex_);
  ++epoch_;
  for (auto& weak : parked_)
    if (auto p = weak.lock()) wake(*p);
  parked_.clear();
}

asio::awaitable<void> Notifier::wait(std::uint64_t seen) {
  auto parked = std::make_shared<Parked>(co_await asio::this_coro::executor);
  bool woken = co_await park(mutex_, parked, [&] {
    if (epoch_ != seen) return false;
    parked_.push_back(parked);
    return true;
  });
  if (woken) co_return;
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
  auto parked = std::make_shared<Parked>(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [&](auto handler) {
        // Enlisted one by one: a notifier that moved on already wakes the
        // entry at once, and the rest are left below.
        for (std::size_t i = 0; i < notifiers.size(); ++i) {
          auto* n = notifiers[i];
          if (!n) continue;
          std::lock_guard lock(n->mutex_);
          if (n->epoch_ != seen[i]) {
            wake(*parked);
            break;
          }
          n->parked_.push_back(parked);
        }
        // Armed last: once the timer waits, a wake-up may resume this
        // coroutine on another thread of the context, and its frame (the
        // spans, `parked`) may be gone before this lambda returns. A wake-up
        // that came before the timer waited is caught here.
        std::lock_guard lock(parked->mutex);
        parked->timer.async_wait(std::move(handler));
        if (parked->woken) parked->timer.cancel();
      },
      token);
  bool woken;
  {
    std::lock_guard lock(parked->mutex);
    woken = parked->woken;
  }
  // The notifiers that did not wake the entry still list it.
  for (auto* n : notifiers)
    if (n) n->forget(parked);
  if (!woken) throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace tessild::async::detail
