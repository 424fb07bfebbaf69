// The App's own operations that make a change effective, and the status
// line every action reports through. All run on the event loop's task.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/report.hpp"

namespace tessild::tui {

struct App;

// The dashboard is refreshed on idle ticks once its last success is this old.
inline constexpr std::chrono::seconds kDashboardRefreshPeriod{3};

// The status line becomes the text, as information or as an error.
void set_status(App& app, std::string text);
void set_status_error(App& app, std::string text);

// The report on one line: its sentence, then each cause after ": ".
std::string report_text(const Report& report);

// A failure the operator needs whole: the status line, as an error, reads
// "{prefix}: " and report_text (the line cuts it at its width), and the Logs
// tab gets the detailed report at WARN under the prefix. An empty prefix
// shows the report alone.
void set_status_failure(App& app, std::string_view prefix, const Report& report);

// The status line after a copy of `text` to the clipboard.
inline constexpr std::string_view kCopyFailed =
    "could not access the system clipboard; select the code to copy it";

// Starts putting the text on the system clipboard through the display's
// clipboard commands, in the background: the loop draws and takes keys
// while a command runs, and one that has not ended within
// platform::kClipboardCommandLimit is killed and counts as failed. The copy
// is for the pairing popup that shows `text`. Ignored (false) while another
// copy is under way.
bool begin_clipboard_copy(App& app, std::string text);

bool clipboard_copy_pending(const App& app);

// Applies a copy that has ended: "copied {text}" on the status line; or,
// when no command took it, the terminal's own clipboard request (OSC 52)
// queued for the loop to write, which no terminal confirms, and
// kCopyFailed. Nothing while the copy runs. A copy whose popup has closed
// is given up, its command ended, with no outcome.
boost::asio::awaitable<void> complete_clipboard_copy(App& app);

// Waits for the copy under way to end, then applies it.
boost::asio::awaitable<void> settle_clipboard_copy(App& app);

// Saves the form, reloads the configuration and puts it into force: a new
// serving core while paired. The outcome goes to the status line.
boost::asio::awaitable<void> save_and_apply_config(App& app);

// Stops the App's core, if any, and starts a new one when paired; whether
// one was started.
boost::asio::awaitable<bool> restart_app_serving(App& app);

// Starts a dashboard refresh unless the last success is less than
// kDashboardRefreshPeriod old, the last failure was an answer above its
// size limit less than that period ago, or one is under way.
void refresh_dashboard_if_due(App& app);

}  // namespace tessild::tui
