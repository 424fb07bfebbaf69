// Task handles. spawn() starts a coroutine on its own strand and returns a
// handle that aborts it when dropped: the task stops at its next suspension
// point, its frame unwinding as usual. The handle can be awaited for the
// result: a value, JoinError aborted, or JoinError failed with what the task
// threw.
//
// An abort arrives as boost::system::system_error(operation_aborted) thrown
// from the co_await where the task stands, and from every later co_await.
// Code that catches exceptions around a co_await must let that one through
// (see is_cancellation), or a retry loop would spin instead of stopping.
#pragma once

#include <atomic>
#include <concepts>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "base/async/branch.hpp"
#include "base/async/errors.hpp"
#include "base/async/notifier.hpp"

namespace tessild::async {

namespace detail {

// The part of a task's shared state that does not depend on its result.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
 public:
  virtual ~TaskCore() = default;

  void abort();
  bool is_finished() const { return finished_.load(std::memory_order_acquire); }
  Notifier& done() { return done_; }

 protected:
  std::mutex mutex_;
  std::optional<JoinError> failure_;
  bool taken_ = false;

 private:
  friend void launch(const boost::asio::any_io_executor& ex, std::shared_ptr<TaskCore> core,
                     boost::asio::awaitable<void> body);
  friend struct RunningMark;
  void finish(std::exception_ptr error);

  boost::asio::any_io_executor strand_;
  boost::asio::cancellation_signal signal_;  // used on strand_ only
  std::atomic<bool> running_{true};          // the frame is alive
  std::atomic<bool> abort_requested_{false};
  std::atomic<bool> finished_{false};
  Notifier done_;
};

// Clears the running flag when the task's frame goes away, whether it ended
// or its io_context shut down without ever running it. A parameter of the
// task's coroutine, so it lives exactly as long as the frame.
struct RunningMark {
  explicit RunningMark(std::shared_ptr<TaskCore> c) : core(std::move(c)) {}
  RunningMark(RunningMark&&) noexcept = default;
  ~RunningMark() {
    if (core) core->running_.store(false, std::memory_order_release);
  }
  std::shared_ptr<TaskCore> core;
};

void launch(const boost::asio::any_io_executor& ex, std::shared_ptr<TaskCore> core,
            boost::asio::awaitable<void> body);

template <class T>
class TaskState final : public TaskCore {
 public:
  void set(Value<T> value) {
    std::lock_guard lock(mutex_);
    value_.emplace(std::move(value));
  }

  std::expected<T, JoinError> take() {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    if (taken_ || !value_)
      return std::unexpected(JoinError::failed("the result was already taken"));
    taken_ = true;
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*value_);
    }
  }

 private:
  std::optional<Value<T>> value_;
};

template <class T>
boost::asio::awaitable<void> run_task(boost::asio::awaitable<T> op,
                                      std::shared_ptr<TaskState<T>> state,
                                      [[maybe_unused]] RunningMark mark) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    state->set({});
  } else {
    state->set(co_await std::move(op));
  }
}

template <class T, class F>
boost::asio::awaitable<void> run_task_fn(F fn, std::shared_ptr<TaskState<T>> state,
                                         [[maybe_unused]] RunningMark mark) {
  // fn lives in this frame, so what a lambda captured stays alive.
  if constexpr (std::is_void_v<T>) {
    co_await fn();
    state->set({});
  } else {
    state->set(co_await fn());
  }
}

template <class A>
struct awaitable_value;
template <class T>
struct awaitable_value<boost::asio::awaitable<T>> {
  using type = T;
};

}  // namespace detail

// True for the exception that cancellation (an abort, a select branch that
// lost) raises at a co_await.
bool is_cancellation(const std::exception& e);

template <class T>
class Task {
 public:
  Task() = default;
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      abort();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Task() { abort(); }

  // Asks the task to stop at its next suspension point. No effect on a
  // finished task; a task that finishes before it gets there keeps its value.
  void abort() {
    if (state_) state_->abort();
  }
  // True once the task has ended (or the handle holds no task).
  bool is_finished() const { return !state_ || state_->is_finished(); }
  // Lets the task run on without the handle.
  void detach() { state_.reset(); }
  bool valid() const { return static_cast<bool>(state_); }

  // Waits for the task to end and takes its result. Waiting is cancellable
  // and does not abort the task.
  boost::asio::awaitable<std::expected<T, JoinError>> join() {
    co_await ready();
    co_return take();
  }

  Branch<std::expected<T, JoinError>> join_branch() {
    return checked_branch<std::expected<T, JoinError>>([this] { return take(); }, readiness());
  }

  // What ready() waits for, as a check.
  Readiness readiness() {
    if (!state_) return {nullptr, [] { return true; }};
    return {&state_->done(), [state = state_] { return state->is_finished(); }};
  }

  // Completes once the task has ended.
  boost::asio::awaitable<void> ready() {
    auto state = state_;
    while (state && !state->is_finished()) {
      auto seen = state->done().epoch();
      if (state->is_finished()) break;
      co_await state->done().wait(seen);
    }
  }

 private:
  template <class U>
  friend Task<U> spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<U> op);
  template <class F>
  requires std::invocable<F&>
  friend auto spawn(const boost::asio::any_io_executor& ex, F fn);

  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  std::expected<T, JoinError> take() {
    if (!state_) return std::unexpected(JoinError::failed("the handle holds no task"));
    return state_->take();
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

template <class T>
Task<T> spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<T> op) {
  auto state = std::make_shared<detail::TaskState<T>>();
  detail::launch(ex, state, detail::run_task<T>(std::move(op), state, detail::RunningMark(state)));
  return Task<T>(std::move(state));
}

// Spawns fn(), keeping fn (and what it captured) alive while the task runs.
template <class F>
requires std::invocable<F&>
auto spawn(const boost::asio::any_io_executor& ex, F fn) {
  using T = typename detail::awaitable_value<std::invoke_result_t<F&>>::type;
  auto state = std::make_shared<detail::TaskState<T>>();
  detail::launch(ex, state,
                 detail::run_task_fn<T, F>(std::move(fn), state, detail::RunningMark(state)));
  return Task<T>(std::move(state));
}

}  // namespace tessild::async
