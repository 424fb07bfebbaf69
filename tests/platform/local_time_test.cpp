#include "platform/local_time.hpp"

#include <time.h>

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace tessild::platform {
namespace {

using namespace std::chrono;
using test_support::ScopedEnv;

// localtime_r reads TZ once per process unless tzset runs again.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* zone) : tz_(std::in_place, "TZ", zone) { ::tzset(); }
  ~ZoneForTest() {
    tz_.reset();
    ::tzset();
  }

 private:
  std::optional<ScopedEnv> tz_;
};

// POSIX zone texts need no zone files; the summer rules show that the
// offset is the one in force at `when`, not the zone's standard one.
TEST(UtcOffsetAt, IsTheOffsetInForceAtThatMoment) {
  constexpr auto kNewYork = "EST5EDT,M3.2.0,M11.1.0";
  constexpr auto kSydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";
  // New York's clocks go forward at 07:00 UTC on 8 March 2026.
  const auto spring_forward = sys_days{2026y / March / 8} + 7h;
  const struct {
    const char* zone;
    system_clock::time_point when;
    seconds offset;
  } cases[] = {
      {"UTC0", sys_days{2026y / July / 15} + 12h, 0s},
      {"IST-5:30", sys_days{2026y / January / 15} + 12h, 5h + 30min},
      {kNewYork, sys_days{2026y / January / 15} + 12h, -5h},
      {kNewYork, sys_days{2026y / July / 15} + 12h, -4h},
      {kNewYork, spring_forward - 1s, -5h},
      {kNewYork, spring_forward, -4h},
      {kSydney, sys_days{2026y / January / 15} + 12h, 11h},
      {kSydney, sys_days{2026y / July / 15} + 12h, 10h},
  };
  for (const auto& c : cases) {
    ZoneForTest zone(c.zone);
    EXPECT_EQ(utc_offset_at(c.when), c.offset)
        << c.zone << " at " << c.when.time_since_epoch().count();
  }
}

}  // namespace
}  // namespace tessild::platform
