// The time seam: everything that sleeps or reads the time takes a Clock, so
// tests can run long timers on a manual clock in no real time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/branch.hpp"
#include "base/async/notifier.hpp"

namespace boost::asio {
class io_context;
}

namespace tessild::async {

namespace detail {
struct Parked;
struct AlarmState;
}  // namespace detail

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Completes at or after the deadline; throws operation_aborted when the
  // sleeping coroutine is cancelled.
  virtual boost::asio::awaitable<void> sleep_until(time_point deadline) = 0;
  // The deadline is taken now, not when the sleep is first awaited.
  boost::asio::awaitable<void> sleep_for(duration d) { return sleep_until(now() + d); }

 private:
  friend class Alarm;
  // Rings the alarm at its deadline (on `executor`, where the clock needs
  // one) unless it was disarmed by then.
  virtual void arm(const std::shared_ptr<detail::AlarmState>& alarm,
                   const boost::asio::any_io_executor& executor) = 0;
};

namespace detail {
// Disarming touches the state alone, never the clock: an alarm may be
// dropped after its clock is gone, as a frame is at a context's shutdown.
struct AlarmState {
  Clock::time_point deadline;
  std::atomic<bool> armed{true};
  std::atomic<bool> rang{false};
  Notifier notifier;
  std::shared_ptr<void> timer;                 // the clock's own
  std::move_only_function<void()> stop_timer;  // set with it
  void ring() {
    if (!armed.load()) return;
    rang.store(true);
    notifier.notify_all();
  }
  void disarm() {
    armed.store(false);
    if (stop_timer) stop_timer();
  }
};
}  // namespace detail

// A deadline that a select checks instead of awaiting: one timer armed for
// a wait that spans many, with no coroutine, timer or exception per wait.
// Made and dropped on one executor; dropping it disarms it.
class Alarm {
 public:
  Alarm(Clock& clock, const boost::asio::any_io_executor& executor, Clock::time_point deadline);
  Alarm(Alarm&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Alarm& operator=(Alarm&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  ~Alarm() { release(); }

  Clock::time_point deadline() const { return state_->deadline; }
  bool rang() const { return state_->rang.load(); }
  // Holds once it rang. A select waiting on it keeps what it needs, so the
  // alarm may be dropped under it: it just never rings then.
  Readiness readiness() const {
    return {&state_->notifier, [s = state_] { return s->rang.load(); }};
  }

 private:
  void release() {
    if (state_) state_->disarm();
    state_.reset();
  }

  std::shared_ptr<detail::AlarmState> state_;
};

// std::chrono::steady_clock with Asio timers; one for the whole process.
// Only the program's entry names it; a test names the clock it runs on.
Clock& real_clock();

// The clock an options struct holds. It has no default, so a designated
// initialiser that leaves it out does not compile, and the struct stays
// copyable.
class ClockRef {
 public:
  ClockRef(Clock& clock) : clock_(&clock) {}  // NOLINT(google-explicit-constructor)

  Clock& get() const { return *clock_; }
  Clock& operator*() const { return *clock_; }
  Clock* operator->() const { return clock_; }
  operator Clock&() const { return *clock_; }  // NOLINT(google-explicit-constructor)

 private:
  Clock* clock_;
};

// Time that moves only when told to: by advance(), or by run() whenever the
// io_context has nothing ready. Sleepers must not outlive the clock.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(time_point start = time_point{} + std::chrono::hours(1)) : now_(start) {}

  time_point now() const override;
  boost::asio::awaitable<void> sleep_until(time_point deadline) override;

  // Moves time forward at once, waking every sleeper whose deadline has
  // come, earliest first. Work that "took" this long ends with advance().
  void advance(duration d);
  // Sleepers and armed alarms.
  std::size_t sleepers() const;
  std::optional<time_point> next_deadline() const;

  // Runs ctx until it is stopped or out of work, jumping to the next
  // sleeper's deadline whenever no handler is ready. When no sleeper is left
  // either, waits in real time for outside events (sockets, other threads)
  // and returns false after `stall` of real time without one.
  bool run(boost::asio::io_context& ctx,
           std::chrono::milliseconds stall = std::chrono::seconds(10));

 private:
  void arm(const std::shared_ptr<detail::AlarmState>& alarm,
           const boost::asio::any_io_executor& executor) override;
  void advance_to(time_point target);
  // With mutex_ held: drops the alarms that were disarmed or are gone.
  void forget_disarmed() const;
  std::optional<time_point> earliest() const;

  mutable std::mutex mutex_;
  time_point now_;
  std::multimap<time_point, std::weak_ptr<detail::Parked>> sleepers_;
  mutable std::multimap<time_point, std::weak_ptr<detail::AlarmState>> alarms_;
};

}  // namespace tessild::async
