// The agent chooser's updates: a detected agent, applied at once or after
// its npm adapter is installed in the background, or a command line typed
// by hand.
#include <utility>

#include <fmt/format.h>

#include "agent/npm_adapter.hpp"
#include "agent/shell_words.hpp"
#include "config/config_form.hpp"
#include "tui/app.hpp"
#include "tui/effect.hpp"
#include "tui/text_input.hpp"

namespace tessild::tui {

Effects App::apply_agent(const agent::DetectedAgent& agent) {
  config::apply_agent_to_form(form, agent.harness());
  return save_config();
}

Effects App::choose_agent(std::size_t position) {
  if (position >= detected_agents.size()) {
    const auto& harness = config().harness;
    mode = app_mode::EditCustomCommand{
        new_text_input(agent::command_line(harness.command, harness.args))};
    return {};
  }
  agent::DetectedAgent agent = detected_agents[position];
  mode = app_mode::Idle{};
  if (agent.needs_install()) {
    set_status(fmt::format("installing {}", agent.npm_adapter->package));
    return effect::InstallAdapter{std::move(agent)};
  }
  return apply_agent(agent);
}

Effects App::accept_custom_command() {
  auto* editing = std::get_if<app_mode::EditCustomCommand>(&mode);
  if (!editing) return {};
  auto parsed = agent::parse_custom_command(editing->input.value);
  if (!parsed) {
    set_status_error(parsed.error().what());
    return {};
  }
  mode = app_mode::Idle{};
  return apply_agent(*parsed);
}

Effects App::installation_ended(const agent::DetectedAgent& agent, InstallOutcome result) {
  if (!result) {
    set_status_error(
        fmt::format("installing {} was interrupted: {}", agent.name, result.error().what()));
    return {};
  }
  if (!*result) {
    set_status_error(result->error().what());
    return {};
  }
  return apply_agent(agent);
}

void App::cancel_installation() {
  auto* installing = std::get_if<app_mode::Installing>(&mode);
  if (!installing) return;
  installing->task.cancel();
  mode = app_mode::Idle{};
  set_status("install abandoned; the agent was not changed");
}

Effects App::handle_choose_agent_key(const term::KeyEvent& key) {
  auto* choosing = std::get_if<app_mode::ChooseAgent>(&mode);
  if (!choosing) return {};
  const auto k = key.code.key;
  if (k == term::Key::Up || key.is_char(U'k')) {
    if (choosing->position > 0) --choosing->position;
  } else if (k == term::Key::Down || key.is_char(U'j')) {
    if (choosing->position < detected_agents.size()) ++choosing->position;
  } else if (key.is_char(U'?')) {
    browser_action = browser_action::Guide{};
  } else if (k == term::Key::Esc) {
    mode = app_mode::Idle{};
  } else if (k == term::Key::Enter) {
    return choose_agent(choosing->position);
  }
  return {};
}

Effects App::handle_custom_command_key(const term::KeyEvent& key) {
  auto* editing = std::get_if<app_mode::EditCustomCommand>(&mode);
  if (!editing) return {};
  if (key.code.key == term::Key::Enter) {
    return accept_custom_command();
  } else if (key.code.key == term::Key::Esc) {
    mode = app_mode::ChooseAgent{detected_agents.size()};
  } else {
    text_input_key_request(editing->input, key);
  }
  return {};
}

Effects App::handle_installing_key(const term::KeyEvent& key) {
  if (key.code.key == term::Key::Esc) cancel_installation();
  return {};
}

}  // namespace tessild::tui
