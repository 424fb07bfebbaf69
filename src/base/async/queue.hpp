// An unbounded multi-producer, single-consumer queue.
//
// Sending never waits. The receiver sees the end once every sender is gone
// and the queue is drained; a send fails, handing the value back, once the
// receiver is gone or has closed the queue. Safe across threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async/branch.hpp"
#include "base/async/errors.hpp"
#include "base/async/notifier.hpp"
#include "base/async/ring.hpp"

namespace tessild::async {

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue();

namespace detail {

template <class T>
struct QueueState {
  std::mutex mutex;
  Ring<T> items;
  std::size_t senders = 1;
  bool receiving = true;
  Notifier notifier;

  // With mutex held.
  bool ended() const { return senders == 0 || !receiving; }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detail::drop_sender(state_); }

  std::expected<void, SendError<T>> send(T value) const {
    if (!state_) return refused_send(std::move(value));
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiving) return refused_send(std::move(value));
      state_->items.push_back(std::move(value));
    }
    state_->notifier.notify_all();
    return {};
  }

  // How many values wait to be received.
  std::size_t queued() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

  // True once the receiver is gone or has closed the queue.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiving;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue();
  explicit Sender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The next value, or nothing once every sender is gone (or the queue was
  // closed) and nothing is left. A value already queued is taken at once,
  // in this one frame: the waits below it are only for an empty queue.
  boost::asio::awaitable<std::optional<T>> receive() {
    if (!state_) co_return std::nullopt;
    auto* s = state_.get();
    for (;;) {
      // Epoch first, so a send between the check and the wait wakes it.
      auto seen = s->notifier.epoch();
      if (auto value = take()) co_return value;
      {
        std::lock_guard lock(s->mutex);
        if (s->items.empty() && s->ended()) co_return std::nullopt;
      }
      // Consumes nothing, so a cancelled receive loses no value.
      co_await s->notifier.wait(seen);
    }
  }

  std::expected<T, TryRecvError> try_receive() {
    if (!state_) return std::unexpected(TryRecvError::Closed);
    std::lock_guard lock(state_->mutex);
    if (!state_->items.empty()) {
      // Made in place: a value can be costly to move.
      std::expected<T, TryRecvError> value(std::in_place, std::move(state_->items.front()));
      state_->items.pop_front();
      return value;
    }
    return std::unexpected(state_->ended() ? TryRecvError::Closed : TryRecvError::Empty);
  }

  // How many values wait.
  std::size_t queued() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

  // Everything queued, in order, moved to the back of `out` under one lock;
  // fails as try_receive() does when nothing is queued.
  // An empty `out` trades storage with the queue, so both keep theirs.
  std::expected<void, TryRecvError> try_receive_all(Ring<T>& out) {
    if (!state_) return std::unexpected(TryRecvError::Closed);
    std::lock_guard lock(state_->mutex);
    auto& items = state_->items;
    if (!items.empty()) {
      if (out.empty()) {
        out.swap(items);
      } else {
        while (!items.empty()) {
          out.push_back(std::move(items.front()));
          items.pop_front();
        }
      }
      return {};
    }
    return std::unexpected(state_->ended() ? TryRecvError::Closed : TryRecvError::Empty);
  }

  // Completes once a value or the end is there; takes nothing.
  boost::asio::awaitable<void> ready() {
    if (!state_) co_return;
    auto* s = state_.get();
    co_await s->notifier.wait_until(s->mutex, [s] { return !s->items.empty() || s->ended(); });
  }

  // What ready() waits for, as a check.
  Readiness readiness() {
    if (!state_) return {nullptr, [] { return true; }};
    auto* s = state_.get();
    return s->notifier.when(s->mutex, [s] { return !s->items.empty() || s->ended(); });
  }

  // receive() as a select branch.
  Branch<std::optional<T>> receive_branch() {
    return checked_branch<std::optional<T>>([this] { return take(); }, readiness());
  }

  // A select branch that is ready once a queued value satisfies `pred`, or
  // the end is there; it takes nothing, so everything queued keeps its
  // order for later receives. Gives whether such a value is queued.
  template <class Pred>
  Branch<bool> match_branch(Pred pred) {
    auto take = [this, pred] { return has_match(pred); };
    if (!state_)
      return checked_branch<bool>(std::move(take), Readiness{nullptr, [] { return true; }});
    auto* s = state_.get();
    return checked_branch<bool>(std::move(take), s->notifier.when(s->mutex, [s, pred] {
      return s->ended() || std::any_of(s->items.begin(), s->items.end(), pred);
    }));
  }

  // Refuses further sends; what is queued can still be received.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiving = false;
    }
    state_->notifier.notify_all();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue();
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  template <class Pred>
  bool has_match(const Pred& pred) {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return std::any_of(state_->items.begin(), state_->items.end(), pred);
  }

  // The oldest value, if any. After ready() there is one: only this
  // receiver takes values.
  std::optional<T> take() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->items.front()));
    state_->items.pop_front();
    return value;
  }

  void release() {
    if (!state_) return;
    Ring<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiving = false;
      dropped.swap(state_->items);
    }
    state_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue() {
  auto state = std::make_shared<detail::QueueState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tessild::async
