// Pairing from the control panel: the start, the poll on the loop's ticks
// with its claim, and the keys of the pairing popup. Everything runs inside
// the loop's turn, one request at a time.
#pragma once

#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "api/http/client.hpp"
#include "base/async/clock.hpp"
#include "tui/term/event.hpp"

namespace tessild::tui {

struct App;

// Each pairing request, start or poll, is given up after this long: a
// service that takes the request and never answers would otherwise hold
// the loop's turn, and with it every key, Ctrl+C included.
inline constexpr std::chrono::seconds PAIRING_REQUEST_LIMIT{30};

// Whole seconds since the last poll against the service's interval, an
// interval of 0 counting as 1. Compared as seconds so that an interval near
// the u64 limit never wraps into "always".
bool pairing_poll_due(async::Clock::duration since_last_poll, std::uint64_t interval_seconds);

// The HTTP settings of a pairing client: the App's (its clock included)
// with PAIRING_REQUEST_LIMIT.
api::http::ClientOptions pairing_client_options(const App& app);

// Reloads the configuration and starts a pairing: Pairing mode and the
// approval page pending, or the failure on the status line.
boost::asio::awaitable<void> start_pairing_task(App& app);

// On a tick in Pairing mode: when a poll is due, the expiry test and one
// claim, and on approval the credentials stored and serving started.
boost::asio::awaitable<void> pairing_poll_step(App& app);

// c copies the code, o opens the approval page again, Esc abandons.
void handle_pairing_key(App& app, const term::KeyEvent& key);

}  // namespace tessild::tui
