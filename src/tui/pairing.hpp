// Pairing from the control panel: the start, the poll on the loop's ticks
// with its claim, and the keys of the pairing popup are the App's updates
// in pairing.cpp; the requests are effects the loop runs while it turns
// on, one at a time, and their answers come back to those updates. Here,
// the timing and the client they use.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/async/clock.hpp"
#include "http/client.hpp"

namespace tessild::tui {

struct App;

// Whole seconds since the last poll against the service's interval, an
// interval of 0 counting as 1. Compared as seconds so that an interval near
// the u64 limit never wraps into "always".
bool pairing_poll_due(async::Clock::duration since_last_poll, std::uint64_t interval_seconds);

// The HTTP settings of a pairing client: the App's (its clock included)
// with a time limit past the panel's own, which cuts first and says so.
http::ClientOptions pairing_client_options(const App& app);

}  // namespace tessild::tui
