// A callback after a delay in real time, for a library that keeps its own
// time (libcurl's timer callback). Not on a Clock: the library's deadlines
// are on the steady clock, which a ManualClock would never reach.
#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tessild::async {

class RealTimeCallback {
 public:
  // The callback runs on `executor`.
  explicit RealTimeCallback(const boost::asio::any_io_executor& executor) : timer_(executor) {}

  // Replaces the pending callback, if any, with `callback` after `delay`.
  void start(std::chrono::milliseconds delay, std::function<void()> callback);
  // The pending callback, if any, does not run.
  void cancel() { timer_.cancel(); }

 private:
  boost::asio::steady_timer timer_;
};

}  // namespace tessild::async
