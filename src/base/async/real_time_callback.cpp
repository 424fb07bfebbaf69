/*
 * Runs a callback on timer expiry; a wait still pending when replaced ends with an error, skipping
 * its callback.
 */
#include "base/async/real_time_callback.hpp"

#include <utility>

namespace tessild::async {

void RealTimeCallback::start(std::chrono::milliseconds delay, std::function<void()> callback) {
  timer_.expires_after(delay);  // cancels the pending wait
  timer_.async_wait([callback = std::move(callback)](boost::system::error_code ec) {
    if (!ec) callback();
  });
}

}  // namespace tessild::async
