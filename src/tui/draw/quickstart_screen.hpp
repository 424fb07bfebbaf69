// The Quickstart's screen: one card in the middle of the terminal.
#pragma once

#include <filesystem>
#include <vector>

#include "tui/quickstart.hpp"
#include "tui/term/frame.hpp"
#include "tui/term/text.hpp"

namespace tessild::tui::draw {

// The lines of the " Discovered " list, one per detected agent.
std::vector<term::Line> agent_row_line(const QuickstartState& state);

// One whole screen; the configuration path is only shown.
void draw_quickstart(term::Frame& frame, const QuickstartState& state,
                     const std::filesystem::path& config_path);

}  // namespace tessild::tui::draw
