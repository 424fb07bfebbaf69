/*
 * Takes the offset from the broken-down local time of that instant, so daylight saving in force
 * then counts.
 */
#include "platform/local_time.hpp"

#include <ctime>

namespace tessild::platform {

std::chrono::seconds utc_offset_at(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace tessild::platform
