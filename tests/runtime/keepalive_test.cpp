#include <chrono>

#include <gtest/gtest.h>

#include "runtime/keepalive.hpp"

namespace tessild::runtime {
namespace {

using std::chrono::milliseconds;

TEST(TickVerdict, DropsAfterMoreThanFiveWholeSecondsOfSilence) {
  struct Case {
    milliseconds silent;
    bool closing;
    TickVerdict verdict;
  };
  const Case cases[] = {
      {milliseconds(0), false, Ping{}},
      {milliseconds(5999), false, Ping{}},
      {milliseconds(6000), false, Drop{6000}},
      {milliseconds(2000), true, Skip{}},
      {milliseconds(5999), true, Skip{}},
      {milliseconds(7999), true, Drop{7999}},
      {milliseconds(120'000), false, Drop{120'000}},
  };
  const async::Clock::time_point last_seen{std::chrono::hours(5)};
  for (const auto& c : cases) {
    EXPECT_EQ(tick_verdict(last_seen + c.silent, last_seen, c.closing), c.verdict)
        << c.silent.count() << " ms, closing " << c.closing;
  }
  // A frame stamped after the tick's reading of the time is no silence.
  EXPECT_EQ(tick_verdict(last_seen, last_seen + milliseconds(1), false), TickVerdict(Ping{}));
}

}  // namespace
}  // namespace tessild::runtime
