// The delay between runtime link attempts: 1, 2, 4, 8, 16, then 30 s, set
// back only by a run that lasted 30 s or more.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tessild::daemon {

struct ReconnectBackoff {
  std::uint64_t current = 2;
  std::uint64_t base = 2;
  std::uint64_t factor = 500;  // milliseconds
  std::optional<std::chrono::milliseconds> max_delay = std::chrono::seconds(30);

  // The next delay; products saturate at the largest u64. Once a delay is
  // capped, `current` stops growing.
  std::chrono::milliseconds next_delay();
  void reset() { *this = ReconnectBackoff{}; }
};

// A run resets the back-off when its whole seconds exceed 29.
bool run_resets_backoff(std::chrono::nanoseconds elapsed);

}  // namespace tessild::daemon
