// One whole frame of the control panel: the screen, the header with this
// machine's connection state, the tab row, the current tab's body, the
// bottom row (hints or status, and the update notice) and the overlay of
// the current mode on top.
#pragma once

#include <string>
#include <string_view>

#include "tui/app.hpp"
#include "tui/term/frame.hpp"
#include "tui/term/layout.hpp"

namespace tessild::tui::draw {

// Draws everything from the App as it is; changes nothing in it.
void draw_app(term::Frame& frame, const App& app);

void draw_header(term::Frame& frame, const App& app, const term::Rect& area);
void draw_tab_bar(term::Frame& frame, const App& app, const term::Rect& area);
// The bottom row: the status, or the mode's key hints, then the update
// notice over its right end.
void draw_update_notice(term::Frame& frame, const App& app, const term::Rect& area);

// A status text on one row: its lines joined with nothing between them (a
// carriage return before a line break goes with it).
std::string one_row(std::string_view text);

}  // namespace tessild::tui::draw
