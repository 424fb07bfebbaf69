// The agent chooser: a detected agent, applied at once or after its npm
// adapter is installed in the background, or a command line typed by hand.
#pragma once

#include <cstddef>

#include "agent/presets.hpp"
#include "tui/app.hpp"
#include "tui/effect.hpp"
#include "tui/term/event.hpp"

namespace tessild::tui {

// Enter at `position`: the custom command popup on the last row; otherwise
// the agent applied, or its adapter's installation started.
Effects choose_agent(App& app, std::size_t position);

// Enter in the custom command popup: the typed command applied, or its
// refusal on the status line with the popup left open.
Effects accept_custom_command(App& app);

// Once the install task for `agent` has ended: the agent applied, or why
// not.
Effects installation_ended(App& app, const agent::DetectedAgent& agent, InstallOutcome result);

// Esc while installing: npm is stopped and nothing is applied.
void cancel_installation(App& app);

// The keys of the chooser, the custom command popup and the installation.
Effects choose_agent_key(App& app, const term::KeyEvent& key);
Effects custom_command_key(App& app, const term::KeyEvent& key);
Effects installing_key(App& app, const term::KeyEvent& key);

}  // namespace tessild::tui
