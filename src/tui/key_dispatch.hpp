// What each key does in each mode of the panel. Every handler finishes its
// work, awaiting whatever it needs, before the loop reads the next event.
#pragma once

#include <span>

#include <boost/asio/awaitable.hpp>

#include "tui/app.hpp"
#include "tui/term/event.hpp"

namespace tessild::tui {

Tab next_tab(Tab tab);
Tab previous_tab(Tab tab);

// Brings `settings_row` back into the loaded configuration's row list,
// which a reload can shorten.
void clamp_settings_row(App& app);

boost::asio::awaitable<void> handle_idle_key(App& app, const term::KeyEvent& key);
boost::asio::awaitable<void> handle_edit_field_key(App& app, const term::KeyEvent& key);

// A key press in any mode: Ctrl+C quits, the rest goes to the mode's table.
// Repeats and releases do nothing, and so does a key with a modifier that
// no table names (Alt+q, Alt+p).
boost::asio::awaitable<void> handle_key(App& app, const term::KeyEvent& key);

// One terminal event, then the pending browser action with its outcome on
// the status line. Typed text acts as its characters' keys, one after
// another, until one of them opens an input, which takes the rest. Other
// events than keys and text only cause the redraw.
boost::asio::awaitable<void> handle_event(App& app, const term::Event& event);

// The events that were waiting, handled as one batch before one frame: a
// Ctrl+C among them quits at once, so that it never waits behind a paste
// typed before it; a run of typed characters goes into an open input as one
// insertion. Handling stops once the App should quit.
boost::asio::awaitable<void> handle_events(App& app, std::span<const term::Event> events);

// Performs the pending browser action and shows its outcome.
void show_browser_action(App& app);

}  // namespace tessild::tui
