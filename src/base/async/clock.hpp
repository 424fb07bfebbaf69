// The time seam: everything that sleeps or reads the time takes a Clock, so
// tests can run long timers on a manual clock in no real time.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class io_context;
}

namespace tessild::async {

namespace detail {
struct Parked;
}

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
};

// std::chrono::steady_clock with Asio timers; one for the whole process.
Clock& real_clock();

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
  std::size_t sleepers() const;
  std::optional<time_point> next_deadline() const;

  // Runs ctx until it is stopped or out of work, jumping to the next
  // sleeper's deadline whenever no handler is ready. When no sleeper is left
  // either, waits in real time for outside events (sockets, other threads)
  // and returns false after `stall` of real time without one.
  bool run(boost::asio::io_context& ctx,
           std::chrono::milliseconds stall = std::chrono::seconds(10));

 private:
  void advance_to(time_point target);

  mutable std::mutex mutex_;
  time_point now_;
  std::multimap<time_point, std::weak_ptr<detail::Parked>> sleepers_;
};

}  // namespace tessild::async
