/*
 * Checks the delays between reconnect attempts: they double up to a cap, saturate at the integer
 * limits, and start over only after a long enough run.
 */
#include "daemon/reconnect_backoff.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace tessild::daemon {
namespace {

using namespace std::chrono_literals;

TEST(ReconnectBackoff, DoublesToThirtySecondsAndStaysThere) {
  ReconnectBackoff backoff;
  std::vector<std::chrono::milliseconds> delays;
  for (int i = 0; i < 8; ++i) delays.push_back(backoff.next_delay());
  EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}));
  // The sixth call cuts 32 to 30 and leaves 64; the later calls no longer double it.
  EXPECT_EQ(backoff.current, 64u);
  backoff.reset();
  EXPECT_EQ(backoff.next_delay(), 1s);
}

TEST(ReconnectBackoff, SaturatesInsteadOfWrapping) {
  // This is 2^63, which doubled would wrap to 0. Without a cap the delay has to saturate too, as
  // that many seconds do not fit in milliseconds.
  ReconnectBackoff backoff{.current = std::numeric_limits<std::uint64_t>::max() / 2 + 1,
                           .max_delay = std::nullopt};
  EXPECT_EQ(backoff.next_delay(), std::chrono::milliseconds::max());
  EXPECT_EQ(backoff.current, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(backoff.next_delay(), std::chrono::milliseconds::max());

  ReconnectBackoff capped{.current = std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(capped.next_delay(), 30s);
}

TEST(ReconnectBackoff, OnlyRunsOfThirtyWholeSecondsReset) {
  struct BackoffCase {
    std::chrono::nanoseconds elapsed;
    bool resets;
  };
  // 29999ms is the edge: it must not be rounded up to thirty seconds.
  const BackoffCase cases[] = {{45s, true},      {30s, true},  {29999ms, false},
                               {29900ms, false}, {10s, false}, {0s, false}};
  for (const auto& c : cases)
    EXPECT_EQ(run_resets_backoff(c.elapsed), c.resets) << c.elapsed.count();
}

}  // namespace
}  // namespace tessild::daemon
