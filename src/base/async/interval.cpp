#include "base/async/interval.hpp"

namespace tessild::async {

namespace {

// A tick this late still counts as on time, so a real timer's small wake-up
// latency does not make a Delay schedule drift.
constexpr auto kLateness = std::chrono::milliseconds(5);

}  // namespace

boost::asio::awaitable<Clock::time_point> Interval::tick() {
  co_await clock_->sleep_until(next_);
  co_return take();
}

Branch<Clock::time_point> Interval::tick_branch() {
  return {clock_->sleep_until(next_), [this] { return take(); }};
}

Clock::time_point Interval::take_at(Clock::time_point now) {
  auto due = next_;
  if (now <= due + kLateness) {
    next_ = due + period_;
    return due;
  }
  switch (missed_) {
    case MissedTick::Burst:
      next_ = due + period_;
      break;
    case MissedTick::Delay:
      next_ = now + period_;
      break;
    case MissedTick::Skip:
      next_ = due + period_ * ((now - due) / period_ + 1);
      break;
  }
  return due;
}

}  // namespace tessild::async
