// Pairing from the control panel: the start's answer, the poll on the
// loop's ticks with its claim, and the keys of the pairing popup. The
// requests are effects that the loop sends while it turns on, one at a
// time, and their answers come back here. The start itself is
// App::start_pairing_task, since the Idle p and the loop's start-up ask it.
#pragma once

#include <chrono>
#include <cstdint>

#include "api/pairing.hpp"
#include "base/async/clock.hpp"
#include "base/report.hpp"
#include "http/client.hpp"
#include "records/pairing.hpp"
#include "tui/app.hpp"
#include "tui/effect.hpp"
#include "tui/term/event.hpp"

namespace tessild::tui {

// Whole seconds since the last poll against the service's interval, an
// interval of 0 counting as 1. Compared as seconds so that an interval near
// the u64 limit never wraps into "always".
bool pairing_poll_due(async::Clock::duration since_last_poll, std::uint64_t interval_seconds);

// The HTTP settings of a pairing client: the App's (its clock included)
// with a time limit past the panel's own, which cuts first and says so.
http::ClientOptions pairing_client_options(const App& app);

// The start's answer: Pairing mode and the approval page pending, or the
// failure on the status line.
void pairing_started(App& app, Result<records::CreatedPairing> started);

// On a tick in Pairing mode, unless a poll is under way: when one is due,
// the expiry test and the claim sent.
Effects pairing_poll_step(App& app);

// A poll's answer; on approval the credentials stored and serving started.
Effects pairing_polled(App& app, Result<api::PairingPoll> polled);

// Serving has been started for the claimed credentials: the outcome on the
// status line and the dashboard fetched for them.
Effects pairing_served(App& app);

// c copies the code, o opens the approval page again, Esc abandons; a q
// that waited for the start quits, as it was pressed before the popup.
Effects pairing_key(App& app, const term::KeyEvent& key);

}  // namespace tessild::tui
