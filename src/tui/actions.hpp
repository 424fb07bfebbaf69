// The App's own operations that make a change effective, and the status
// line every action reports through. All run on the event loop's task.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace tessild::tui {

struct App;

// The dashboard is refreshed on idle ticks once its last success is this old.
inline constexpr std::chrono::seconds DASHBOARD_REFRESH_PERIOD{3};

// The status line becomes the text, as information or as an error.
void set_status(App& app, std::string text);
void set_status_error(App& app, std::string text);

// Puts the text on the system clipboard through the display's clipboard
// command; with none that takes it, queues the terminal's own clipboard
// request (OSC 52) for the loop to write, which counts as done although no
// terminal confirms it.
bool copy_to_clipboard(App& app, std::string_view text);

// Saves the form, reloads the configuration and puts it into force: a new
// serving core while paired. The outcome goes to the status line.
boost::asio::awaitable<void> save_and_apply_config(App& app);

// Stops the App's core, if any, and starts a new one when paired; whether
// one was started.
boost::asio::awaitable<bool> restart_app_serving(App& app);

// Refreshes the dashboard unless the last success is less than
// DASHBOARD_REFRESH_PERIOD old.
boost::asio::awaitable<void> refresh_dashboard_if_due(App& app);

}  // namespace tessild::tui
