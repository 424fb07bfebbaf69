// The machine's local time zone, for records that show local time.
#pragma once

#include <chrono>

namespace tessild::platform {

// How far local time is ahead of UTC at `when`; zero when the zone cannot
// be read.
std::chrono::seconds utc_offset_at(std::chrono::system_clock::time_point when);

}  // namespace tessild::platform
