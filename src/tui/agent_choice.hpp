// Choosing the local agent from the Config tab: a detected agent, applied at
// once or after its npm adapter is installed in the background, or a
// command line typed by hand.
#pragma once

#include <cstddef>

#include <expected>
#include <string>

#include "agent/presets.hpp"
#include "base/async/task.hpp"
#include "tui/effect.hpp"
#include "tui/term/event.hpp"

namespace tessild::tui {

struct App;

// Enter in the chooser at `position`: the custom command popup on the last
// row; otherwise the agent applied, or its adapter's installation started.
Effects choose_agent(App& app, std::size_t position);

// Enter in the custom command popup: the typed command applied, or its
// refusal on the status line with the popup left open.
Effects accept_custom_command(App& app);

// The installation's outcome as its task ended.
using InstallOutcome = std::expected<std::expected<void, std::string>, async::JoinError>;

// Once the install task for `agent` has ended: the agent applied, or why
// not.
Effects installation_ended(App& app, const agent::DetectedAgent& agent, InstallOutcome result);

// Esc while installing: npm is stopped and nothing is applied.
void cancel_installation(App& app);

Effects handle_choose_agent_key(App& app, const term::KeyEvent& key);
Effects handle_custom_command_key(App& app, const term::KeyEvent& key);
Effects handle_installing_key(App& app, const term::KeyEvent& key);

}  // namespace tessild::tui
