/*
 * Implements waiting on real time with Asio timers and on manual time with two maps ordered by
 * deadline, one of parked sleepers and one of alarms. Moving manual time wakes and erases the
 * entries that came due, under the mutex that also guards the current time. The run loop drains
 * ready handlers first and only then jumps to the earliest deadline.
 */
#include "base/async/clock.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/parked.hpp"

namespace tessild::async {

namespace asio = boost::asio;

namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  asio::awaitable<void> sleep_until(time_point deadline) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
  }

 private:
  void arm(const std::shared_ptr<detail::AlarmState>& alarm,
           const asio::any_io_executor& executor) override {
    auto timer = std::make_shared<asio::steady_timer>(executor, alarm->deadline);
    // The wait holds the state: a late ring finds it whole, and nobody looks.
    timer->async_wait([alarm](const boost::system::error_code& ec) {
      // A cancelled timer completes with an error and must not ring.
      if (!ec) alarm->ring();
    });
    // A raw pointer is enough, since the state that holds this callback also owns the timer.
    alarm->stop_timer = [t = timer.get()] { t->cancel(); };
    alarm->timer = std::move(timer);
  }
};

}  // namespace

Clock& real_clock() {
  static SteadyClock clock;
  return clock;
}

Alarm::Alarm(Clock& clock, const asio::any_io_executor& executor, Clock::time_point deadline)
    : state_(std::make_shared<detail::AlarmState>()) {
  // Set before arming, which reads the deadline and may ring at once.
  state_->deadline = deadline;
  clock.arm(state_, executor);
}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

asio::awaitable<void> ManualClock::sleep_until(time_point deadline) {
  auto parked = std::make_shared<detail::Parked>();
  std::multimap<time_point, std::weak_ptr<detail::Parked>>::iterator entry;
  {
    std::lock_guard lock(mutex_);
    // A deadline already reached is woken before it parks and gets no map entry, so `entry` stays
    // unset and must not be erased below.
    if (deadline <= now_)
      detail::wake(*parked);
    else
      entry = sleepers_.emplace(deadline, parked);
  }
  co_await detail::park(parked);
  {
    // Looked at under the clock's lock: whoever wakes an entry erases it.
    std::lock_guard lock(mutex_);
    // A wake-up that came first wins over a cancellation: the sleep then ends normally.
    if (detail::is_woken(*parked)) co_return;
    sleepers_.erase(entry);
  }
  throw boost::system::system_error(asio::error::operation_aborted);
}

void ManualClock::arm(const std::shared_ptr<detail::AlarmState>& alarm,
                      const asio::any_io_executor&) {
  {
    std::lock_guard lock(mutex_);
    if (alarm->deadline > now_) {
      alarms_.emplace(alarm->deadline, alarm);
      return;
    }
  }
  // Rung after the mutex is released; a deadline equal to the current time counts as reached.
  alarm->ring();
}

void ManualClock::forget_disarmed() const {
  std::erase_if(alarms_, [](const auto& entry) {
    auto alarm = entry.second.lock();
    return !alarm || !alarm->armed.load();
  });
}

void ManualClock::advance(duration d) {
  std::lock_guard lock(mutex_);
  advance_to(now_ + d);
}

// Needs mutex_ held. With sleepers at 5 and 9, alarms at 5 and 7 and a target of 8, it wakes
// sleeper 5, then alarms 5 and 7, and leaves sleeper 9.
void ManualClock::advance_to(time_point target) {
  // Sleepers and alarms in one order of deadlines: their waiters resume in
  // the order they are woken.
  const auto end = sleepers_.upper_bound(target);
  const auto rung = alarms_.upper_bound(target);
  auto s = sleepers_.begin();
  auto a = alarms_.begin();
  while (s != end || a != rung) {
    if (a == rung || (s != end && s->first <= a->first)) {
      if (auto p = s->second.lock()) detail::wake(*p);
      ++s;
    } else {
      if (auto alarm = a->second.lock()) alarm->ring();
      ++a;
    }
  }
  sleepers_.erase(sleepers_.begin(), end);
  alarms_.erase(alarms_.begin(), rung);
  // Time never runs backwards, even for a negative advance.
  if (target > now_) now_ = target;
}

std::optional<Clock::time_point> ManualClock::earliest() const {
  // Otherwise time could jump to a deadline nobody waits for.
  forget_disarmed();
  std::optional<time_point> first;
  if (!sleepers_.empty()) first = sleepers_.begin()->first;
  if (!alarms_.empty() && (!first || alarms_.begin()->first < *first))
    first = alarms_.begin()->first;
  return first;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  forget_disarmed();
  return sleepers_.size() + alarms_.size();
}

std::optional<Clock::time_point> ManualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  return earliest();
}

bool ManualClock::run(asio::io_context& ctx, std::chrono::milliseconds stall) {
  for (;;) {
    if (ctx.stopped()) return true;
    if (ctx.poll() > 0) continue;
    // Polling itself stops a context that has run out of work.
    if (ctx.stopped()) return true;
    {
      std::lock_guard lock(mutex_);
      if (auto next = earliest()) {
        // One deadline at a time, so what it wakes can run, and sleep again, before later
        // deadlines come.
        advance_to(*next);
        continue;
      }
    }
    if (ctx.run_one_for(stall) == 0 && !ctx.stopped()) return false;
  }
}

}  // namespace tessild::async
