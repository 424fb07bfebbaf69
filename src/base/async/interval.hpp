// Periodic ticks on a Clock, with a choice of what happens to ticks that
// were missed because the task (or the machine) was held up.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/async/branch.hpp"
#include "base/async/clock.hpp"

namespace tessild::async {

enum class MissedTick {
  // Missed ticks come one after another at once, then the old schedule.
  Burst,
  // The late tick comes at once; the next one a full period after it.
  Delay,
  // One tick at once; the missed ones are dropped and the schedule stays on
  // multiples of the period from the first tick.
  Skip,
};

class Interval {
 public:
  // The first tick is due at once.
  Interval(Clock& clock, Clock::duration period, MissedTick missed)
      : Interval(clock, clock.now(), period, missed) {}
  Interval(Clock& clock, Clock::time_point first, Clock::duration period, MissedTick missed)
      : clock_(&clock), period_(period), missed_(missed), next_(first) {}

  // Waits for the next tick and returns the time it was due.
  boost::asio::awaitable<Clock::time_point> tick();
  // tick() as a select branch: a losing branch leaves the schedule alone.
  Branch<Clock::time_point> tick_branch();

  // When the next tick is due.
  Clock::time_point deadline() const { return next_; }
  Clock::duration period() const { return period_; }
  // Schedules the next tick one period from now.
  void reset() { next_ = clock_->now() + period_; }
  // Takes the due tick as if tick() had returned at `at`: for a task that
  // sleeps until deadline() but gets to the tick only later, so lateness
  // counts from when it did.
  Clock::time_point take_at(Clock::time_point at);

 private:
  Clock::time_point take() { return take_at(clock_->now()); }

  Clock* clock_;
  Clock::duration period_;
  MissedTick missed_;
  Clock::time_point next_;
};

}  // namespace tessild::async
