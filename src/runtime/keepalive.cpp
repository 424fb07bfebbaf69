/*
 * Decides from clock readings alone whether a link is to be pinged, left alone or dropped; one
 * silence limit serves both the peer's frames and a write that does not move.
 */
#include "runtime/keepalive.hpp"

namespace tessild::runtime {

namespace {

std::optional<Drop> silence_verdict(async::Clock::time_point now, async::Clock::time_point since) {
  using std::chrono::duration_cast;
  const auto silent = now > since ? now - since : async::Clock::duration::zero();
  // Whole seconds are compared: 5999 ms still passes, 6000 ms drops.
  if (duration_cast<std::chrono::seconds>(silent).count() <= 5) return std::nullopt;
  return Drop{static_cast<std::uint64_t>(duration_cast<std::chrono::milliseconds>(silent).count())};
}

}  // namespace

TickVerdict tick_verdict(async::Clock::time_point now, async::Clock::time_point last_seen,
                         bool closing) {
  if (auto drop = silence_verdict(now, last_seen)) return *drop;
  if (closing) return Skip{};
  return Ping{};
}

std::optional<Drop> WriteWatch::look(async::Clock::time_point now, async::Clock::time_point began,
                                     std::uint64_t progress) {
  // A new start time means a new write, so the old count must not carry over.
  if (began_ != began) {
    began_ = began;
    since_ = began;
    progress_ = progress;
  } else if (progress != progress_) {
    since_ = now;
    progress_ = progress;
  }
  return silence_verdict(now, since_);
}

}  // namespace tessild::runtime
