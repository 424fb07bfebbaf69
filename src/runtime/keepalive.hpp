// What the socket task does at each tick of its ping interval.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include "base/async/clock.hpp"

namespace tessild::runtime {

inline constexpr std::chrono::seconds kPingPeriod{2};

struct Ping {
  bool operator==(const Ping&) const = default;
};
// Closing: the peer is not pinged any more, only watched.
struct Skip {
  bool operator==(const Skip&) const = default;
};
// Nothing came for too long; drop the link without a Close frame.
struct Drop {
  std::uint64_t silent_for_ms = 0;
  bool operator==(const Drop&) const = default;
};

using TickVerdict = std::variant<Ping, Skip, Drop>;

// Drops once more than 5 whole seconds have passed since the last frame of
// any kind; otherwise pings unless closing.
TickVerdict tick_verdict(async::Clock::time_point now, async::Clock::time_point last_seen,
                         bool closing);

// Watches a write under way for the same silence: a write that moves
// nothing for as long as a silent peer is allowed is a peer that stopped
// reading. Looked at while a write waits; the count runs from the write's
// start, and from the last look that saw it move.
class WriteWatch {
 public:
  // `began` is when the write (or the run of writes) started; `progress` any
  // figure that changes while it moves on (writes done, bytes the peer has
  // not acknowledged yet).
  std::optional<Drop> look(async::Clock::time_point now, async::Clock::time_point began,
                           std::uint64_t progress);

 private:
  std::optional<async::Clock::time_point> began_;
  async::Clock::time_point since_;
  std::uint64_t progress_ = 0;
};

}  // namespace tessild::runtime
