// The Config tab (the machine's web settings, read-only, and the local
// settings rows) and the Logs tab (the tail of the in-memory log).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/app.hpp"
#include "tui/term/frame.hpp"
#include "tui/term/layout.hpp"
#include "tui/term/text.hpp"

namespace tessild::tui::draw {

void draw_config_tab(term::Frame& frame, const App& app, const term::Rect& area);
// Takes from the log buffer only the lines that fit.
void draw_logs(term::Frame& frame, const App& app, const term::Rect& area);

// Two blanks, the label padded to 14 columns in muted, then the value in its
// own style: values start at column 16, as those of the settings rows. A
// label as wide as its column or wider is followed by one blank.
term::Line settings_label_line(std::string_view label, term::Span value);

// A log line in error when it holds "ERROR", else in warning when it holds
// "WARN", else muted; a plain substring test on the whole line.
term::Line style_log_line(std::string line);
std::vector<term::Line> styled_log_lines(std::vector<std::string> lines);

}  // namespace tessild::tui::draw
