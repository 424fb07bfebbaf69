#include "runtime/backlog.hpp"

namespace tessild::runtime {

void LinkBacklog::charge(std::size_t bytes) {
  held_.fetch_add(bytes, std::memory_order_acq_rel);
  messages_.fetch_add(1, std::memory_order_acq_rel);
}

void LinkBacklog::discharge(std::size_t bytes) {
  const std::size_t before = held_.fetch_sub(bytes, std::memory_order_acq_rel);
  messages_.fetch_sub(1, std::memory_order_acq_rel);
  // Only the step below the bound wakes anyone: a wake per message would
  // cost the relay more than the message.
  if (before >= bound_ && before - bytes < bound_) notifier_.notify_all();
}

bool LinkBacklog::full() const {
  return held_.load(std::memory_order_acquire) >= bound_ && !ended_.load(std::memory_order_acquire);
}

async::Readiness LinkBacklog::room() {
  return {&notifier_, [this] { return !full(); }};
}

boost::asio::awaitable<void> LinkBacklog::wait_for_room() {
  for (;;) {
    const auto seen = notifier_.epoch();
    if (!full()) co_return;
    co_await notifier_.wait(seen);
  }
}

void LinkBacklog::end() {
  ended_.store(true, std::memory_order_release);
  notifier_.notify_all();
}

}  // namespace tessild::runtime
