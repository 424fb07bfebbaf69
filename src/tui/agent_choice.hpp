// Choosing the local agent from the Config tab: a detected agent, applied at
// once or after its npm adapter is installed in the background, or a
// command line typed by hand.
#pragma once

#include <cstddef>

#include <boost/asio/awaitable.hpp>

#include "tui/term/event.hpp"

namespace tessild::tui {

struct App;

// Enter in the chooser at `position`: the custom command popup on the last
// row; otherwise the agent applied, or its adapter's installation started.
boost::asio::awaitable<void> choose_agent(App& app, std::size_t position);

// Enter in the custom command popup: the typed command applied, or its
// refusal on the status line with the popup left open.
boost::asio::awaitable<void> accept_custom_command(App& app);

// On a tick once the install task has ended: the agent applied, or why not.
boost::asio::awaitable<void> complete_installation(App& app);

// Esc while installing: npm is stopped and nothing is applied.
void cancel_installation(App& app);

boost::asio::awaitable<void> handle_choose_agent_key(App& app, const term::KeyEvent& key);
boost::asio::awaitable<void> handle_custom_command_key(App& app, const term::KeyEvent& key);
void handle_installing_key(App& app, const term::KeyEvent& key);

}  // namespace tessild::tui
