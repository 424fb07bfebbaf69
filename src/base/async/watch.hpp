// A watch value: one current value with a version, written by any number of
// senders and read by any number of receivers. Each receiver remembers the
// version it has seen; it is closed once every sender is gone. Safe across
// threads. Values are copied out, so no lock is ever held across a wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async/branch.hpp"
#include "base/async/errors.hpp"
#include "base/async/notifier.hpp"

namespace tessild::async {

template <class T>
class WatchSender;
template <class T>
class WatchReceiver;
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial);

// What a receiver saw when it marked the current version as seen.
template <class T>
struct Seen {
  T value;
  std::uint64_t version;
  bool changed;  // the version differed from the one seen before
  bool closed;   // every sender is gone
};

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  mutable std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  std::size_t receivers = 1;
  Notifier notifier;
};

}  // namespace detail

template <class T>
class WatchSender {
 public:
  WatchSender(const WatchSender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~WatchSender() { detail::drop_sender(state_); }

  // Stores the value as a new version and wakes the receivers. The value is
  // kept even when no receiver is left (later subscribers see it); the
  // result says whether any receiver is there.
  bool send(T value) const {
    bool heard;
    {
      std::lock_guard lock(state_->mutex);
      state_->value = std::move(value);
      ++state_->version;
      heard = state_->receivers > 0;
    }
    state_->notifier.notify_all();
    return heard;
  }

  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A new receiver that has seen the current version.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return WatchReceiver<T>(state_, state_->version);
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  friend std::pair<WatchSender<T>, WatchReceiver<T>> make_watch<T>(T initial);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::WatchState<T>> state_;
};

// A copy is a new receiver that has seen what the original has seen.
template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  WatchReceiver& operator=(const WatchReceiver& other) {
    WatchReceiver copy(other);
    std::swap(state_, copy.state_);
    std::swap(seen_, copy.seen_);
    return *this;
  }
  ~WatchReceiver() {
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  // The current value; does not mark it seen.
  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // The current value, marking its version as seen.
  Seen<T> borrow_and_update() {
    std::lock_guard lock(state_->mutex);
    Seen<T> seen{state_->value, state_->version, state_->version != seen_, state_->senders == 0};
    seen_ = state_->version;
    return seen;
  }

  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }
  // The version this receiver has seen.
  std::uint64_t seen_version() const { return seen_; }

  // Waits for a version this receiver has not seen and marks it seen. Fails
  // once every sender is gone and no unseen version is left.
  boost::asio::awaitable<std::expected<void, RecvError>> changed() {
    co_await ready();
    co_return take_change();
  }

  // changed() as a select branch.
  Branch<std::expected<void, RecvError>> changed_branch() {
    return checked_branch<std::expected<void, RecvError>>([this] { return take_change(); },
                                                          readiness());
  }

  // What ready() waits for, as a check.
  Readiness readiness() {
    auto* s = state_.get();
    return s->notifier.when(s->mutex, [s, this] { return s->version != seen_ || s->senders == 0; });
  }

  // Waits until the value satisfies `pred` (checking the current one
  // first) and returns it, marking it seen.
  template <class Pred>
  boost::asio::awaitable<std::expected<T, RecvError>> wait_for(Pred pred) {
    for (;;) {
      auto seen = borrow_and_update();
      if (pred(std::as_const(seen.value))) co_return std::move(seen.value);
      auto change = co_await changed();
      if (!change) co_return std::unexpected(change.error());
    }
  }

  // Completes once there is an unseen version or every sender is gone.
  boost::asio::awaitable<void> ready() {
    auto* s = state_.get();
    co_await s->notifier.wait_until(s->mutex,
                                    [s, this] { return s->version != seen_ || s->senders == 0; });
  }

 private:
  friend class WatchSender<T>;
  friend std::pair<WatchSender<T>, WatchReceiver<T>> make_watch<T>(T initial);
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  std::expected<void, RecvError> take_change() {
    std::lock_guard lock(state_->mutex);
    if (state_->version != seen_) {
      seen_ = state_->version;
      return {};
    }
    return std::unexpected(RecvError{});
  }

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace tessild::async
