// The Overview tab (this machine's harness record beside its bound agents)
// and the Sessions tab (the harness's sessions as a table).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/timestamp.hpp"
#include "tui/app.hpp"
#include "tui/term/frame.hpp"
#include "tui/term/layout.hpp"
#include "tui/term/text.hpp"

namespace tessild::tui::draw {

void draw_overview(term::Frame& frame, const App& app, const term::Rect& area);
void draw_sessions(term::Frame& frame, const App& app, const term::Rect& area);

// Whole seconds from `from` to `to`, truncated toward zero (negative when
// `to` is earlier). Worked out on the seconds and nanoseconds apart, so any
// two instants the readers accept give an exact answer.
std::int64_t whole_seconds_between(const json::Timestamp& from, const json::Timestamp& to);

// "{}s ago", "{}m ago", "{}h ago" or "{}d ago" for the age of `moment` at
// `now`; a moment in the future is 0 seconds old.
std::string time_ago(const json::Timestamp& moment, const json::Timestamp& now);

// The label padded to 16 columns in muted, then the value in its own style.
term::Line panel_label_line(std::string_view label, term::Span value);

}  // namespace tessild::tui::draw
