/*
 * Computes each wait from `current`, which grows by `base` per call until the cap is met.
 */
#include "daemon/reconnect_backoff.hpp"

#include <limits>

namespace tessild::daemon {

namespace {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

}  // namespace

std::chrono::milliseconds ReconnectBackoff::next_delay() {
  std::uint64_t ms = saturating_mul(current, factor);
  // From the defaults, 2 * 500 gives 1000 ms; at `current` 64 the product 32000 exceeds 30000, so
  // 64 stays.
  if (max_delay && ms > static_cast<std::uint64_t>(max_delay->count())) return *max_delay;
  current = saturating_mul(current, base);
  // A delay past what milliseconds hold is as good as forever.
  constexpr auto longest = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms > longest ? longest : ms));
}

bool run_resets_backoff(std::chrono::nanoseconds elapsed) {
  // The cast drops fractions: 29.9 s counts as 29 and resets nothing.
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() > 29;
}

}  // namespace tessild::daemon
