// A one-shot value: sent at most once, awaited by one receiver, which sees
// "sender dropped" when the sender goes away unsent. Safe across threads.
// For a bare signal use std::monostate as T.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async/branch.hpp"
#include "base/async/errors.hpp"
#include "base/async/notifier.hpp"

namespace tessild::async {

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot();

namespace detail {

template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  Notifier notifier;
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // Spends the sender. Fails, handing the value back, when the receiver is
  // gone or the sender was already spent.
  std::expected<void, SendError<T>> send(T value) {
    if (!state_) return refused_send(std::move(value));
    auto state = std::move(state_);
    {
      std::lock_guard lock(state->mutex);
      state->sender_gone = true;
      if (state->receiver_gone) return refused_send(std::move(value));
      state->value.emplace(std::move(value));
    }
    state->notifier.notify_all();
    return {};
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->notifier.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  // The value, or RecvError when the sender went away without sending (or
  // the value was already taken).
  boost::asio::awaitable<std::expected<T, RecvError>> receive() {
    co_await ready();
    co_return take();
  }

  std::expected<T, TryRecvError> try_receive() {
    if (!state_) return std::unexpected(TryRecvError::Closed);
    std::lock_guard lock(state_->mutex);
    if (state_->value) {
      T value = std::move(*state_->value);
      state_->value.reset();
      return value;
    }
    return std::unexpected(state_->sender_gone ? TryRecvError::Closed : TryRecvError::Empty);
  }

  // Completes once the value is there or the sender is gone.
  boost::asio::awaitable<void> ready() {
    if (!state_) co_return;
    auto* s = state_.get();
    co_await s->notifier.wait_until(s->mutex, [s] { return s->value || s->sender_gone; });
  }

  // What ready() waits for, as a check.
  Readiness readiness() {
    if (!state_) return {nullptr, [] { return true; }};
    auto* s = state_.get();
    return s->notifier.when(s->mutex, [s] { return s->value || s->sender_gone; });
  }

  Branch<std::expected<T, RecvError>> receive_branch() {
    return checked_branch<std::expected<T, RecvError>>([this] { return take(); }, readiness());
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  std::expected<T, RecvError> take() {
    auto got = try_receive();
    if (got) return std::move(*got);
    return std::unexpected(RecvError{});
  }

  void release() {
    if (!state_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      dropped.swap(state_->value);
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace tessild::async
