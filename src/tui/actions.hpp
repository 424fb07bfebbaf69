// The effects that put a change into force or reach the clipboard: the
// event loop runs them on its task, and they report on the App's status
// line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/report.hpp"
#include "tui/app.hpp"

namespace tessild::tui {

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

// Stops the App's core, if any, and starts a new one when paired; whether
// one was started.
boost::asio::awaitable<bool> restart_app_serving(App& app);

}  // namespace tessild::tui
