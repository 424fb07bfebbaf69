#include <chrono>
#include <optional>
#include <vector>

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

TEST(WriteWatch, DropsAWriteThatMovesNothingForMoreThanFiveWholeSeconds) {
  struct Look {
    milliseconds at;     // from the first write's start
    milliseconds began;  // the start of the write looked at
    std::uint64_t progress;
    std::optional<Drop> verdict;
  };
  struct Case {
    const char* name;
    std::vector<Look> looks;
  };
  const milliseconds zero(0);
  const Case cases[] = {
      {"counted from the write's start, not the first look",
       {{milliseconds(4000), zero, 7, {}},
        {milliseconds(5999), zero, 7, {}},
        {milliseconds(6000), zero, 7, Drop{6000}}}},
      {"a look that sees it move restarts the count",
       {{milliseconds(1000), zero, 7, {}},
        {milliseconds(5000), zero, 8, {}},
        {milliseconds(10'999), zero, 8, {}},
        {milliseconds(11'000), zero, 8, Drop{6000}}}},
      {"back to an earlier figure is a move too",
       {{milliseconds(1000), zero, 7, {}},
        {milliseconds(4000), zero, 3, {}},
        {milliseconds(8000), zero, 7, {}},
        {milliseconds(13'999), zero, 7, {}}}},
      {"a new write starts afresh with the same figure",
       {{milliseconds(5000), zero, 7, {}},
        {milliseconds(9000), milliseconds(8000), 7, {}},
        {milliseconds(13'999), milliseconds(8000), 7, {}},
        {milliseconds(14'000), milliseconds(8000), 7, Drop{6000}}}},
      {"a write that is long in the past at the first look",
       {{milliseconds(60'000), zero, 7, Drop{60'000}}}},
  };
  const async::Clock::time_point start{std::chrono::hours(5)};
  for (const auto& c : cases) {
    WriteWatch watch;
    for (const auto& look : c.looks)
      EXPECT_EQ(watch.look(start + look.at, start + look.began, look.progress), look.verdict)
          << c.name << " at " << look.at.count() << " ms";
  }
}

}  // namespace
}  // namespace tessild::runtime
