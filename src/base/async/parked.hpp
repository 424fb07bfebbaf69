// Internal: a coroutine parked on an idle timer until its owner wakes it.
//
// Parking on an Asio timer, not on a handler we store ourselves, leaves the
// pending wait to the io_context: a context that shuts down with parked
// coroutines destroys them like any other pending operation. Owners keep
// weak references, so a parked entry never outlives its coroutine.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tessild::async::detail {

struct Parked {
  explicit Parked(const boost::asio::any_io_executor& ex)
      : timer(ex, boost::asio::steady_timer::time_point::max()) {}
  // Guards the timer and `woken` against owners on other threads: a select
  // parks one entry with several owners.
  std::mutex mutex;
  boost::asio::steady_timer timer;
  bool woken = false;
};

// Call with the owner's mutex held; waking twice is harmless.
void wake(Parked& parked);

// Parks the calling coroutine on `parked`. With `mutex` held, `enlist`
// either records the entry (true) or finds the condition already met
// (false, the coroutine resumes at once). Returns true when woken, false
// when the coroutine was cancelled first; the caller then drops its entry.
boost::asio::awaitable<bool> park(std::mutex& mutex, const std::shared_ptr<Parked>& parked,
                                  const std::function<bool()>& enlist);

}  // namespace tessild::async::detail
