// The popups of the modes that ask the operator something, each centred in
// the whole screen over whatever was drawn below.
#pragma once

#include <cstddef>
#include <span>

#include "agent/presets.hpp"
#include "records/pairing.hpp"
#include "tui/app.hpp"
#include "tui/term/frame.hpp"
#include "tui/text_input.hpp"

namespace tessild::tui::draw {

// The detected agents, then "Custom command..." at position agents.size().
void draw_agent_chooser(term::Frame& frame, std::span<const agent::DetectedAgent> agents,
                        std::size_t position);
void draw_custom_command_popup(term::Frame& frame, const TextInput& input);
void draw_remove_confirm(term::Frame& frame, const App& app);
void draw_pairing_popup(term::Frame& frame, const App& app, const records::CreatedPairing& pairing);

// Whole minutes from now to the expiry, never below 0.
std::int64_t minutes_left(const json::Timestamp& now, const json::Timestamp& expires_at);

}  // namespace tessild::tui::draw
