#include "runtime/keepalive.hpp"

namespace tessild::runtime {

TickVerdict tick_verdict(async::Clock::time_point now, async::Clock::time_point last_seen,
                         bool closing) {
  using std::chrono::duration_cast;
  const auto silent = now > last_seen ? now - last_seen : async::Clock::duration::zero();
  if (duration_cast<std::chrono::seconds>(silent).count() > 5)
    return Drop{
        static_cast<std::uint64_t>(duration_cast<std::chrono::milliseconds>(silent).count())};
  if (closing) return Skip{};
  return Ping{};
}

}  // namespace tessild::runtime
