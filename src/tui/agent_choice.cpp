/*
 * Handles keys in the agent chooser, the custom command popup and the installation popup, moving
 * App::mode along and returning the Effects to run. A chosen agent is either written into the
 * settings form and saved at once, or handed out as an InstallAdapter effect, after which
 * installation_ended takes the same path. The handlers look up their own alternative of app.mode
 * and do nothing in another mode; a pointer got that way dangles once app.mode is assigned.
 */
#include "tui/agent_choice.hpp"

#include <utility>

#include <fmt/format.h>

#include "agent/npm_adapter.hpp"
#include "agent/shell_words.hpp"
#include "config/config_form.hpp"
#include "tui/text_input.hpp"

namespace tessild::tui {

namespace {

// The agent into the form, then saved as the settings are.
Effects apply_agent(App& app, const agent::DetectedAgent& agent) {
  config::apply_agent_to_form(app.form, agent.harness());
  return app.save_config();
}

}  // namespace

Effects choose_agent(App& app, std::size_t position) {
  // The custom row lies one past the list: with 3 detected agents, positions 0 to 2 are agents and
  // 3 opens the popup, filled with the command line now configured.
  if (position >= app.detected_agents.size()) {
    const auto& harness = app.config().harness;
    app.mode = app_mode::EditCustomCommand{
        new_text_input(agent::command_line(harness.command, harness.args))};
    return {};
  }
  // A copy, so that moving it into the effect leaves the list's entry whole.
  agent::DetectedAgent agent = app.detected_agents[position];
  app.mode = app_mode::Idle{};
  if (agent.needs_install()) {
    app.set_status(fmt::format("installing {}", agent.npm_adapter->package));
    return effect::InstallAdapter{std::move(agent)};
  }
  return apply_agent(app, agent);
}

Effects accept_custom_command(App& app) {
  auto* editing = std::get_if<app_mode::EditCustomCommand>(&app.mode);
  if (!editing) return {};
  auto parsed = agent::parse_custom_command(editing->input.value);
  if (!parsed) {
    app.set_status_error(parsed.error().what());
    return {};
  }
  app.mode = app_mode::Idle{};
  return apply_agent(app, *parsed);
}

Effects installation_ended(App& app, const agent::DetectedAgent& agent, InstallOutcome result) {
  // The outer result fails when the installation was cut short, the inner one when it ended with
  // an error; the form is untouched in both cases.
  if (!result) {
    app.set_status_error(
        fmt::format("installing {} was interrupted: {}", agent.name, result.error().what()));
    return {};
  }
  if (!*result) {
    app.set_status_error(result->error().what());
    return {};
  }
  return apply_agent(app, agent);
}

void cancel_installation(App& app) {
  auto* installing = std::get_if<app_mode::Installing>(&app.mode);
  if (!installing) return;
  // Cancelled first, because the next line destroys the mode that holds the task.
  installing->task.cancel();
  app.mode = app_mode::Idle{};
  app.set_status("install abandoned; the agent was not changed");
}

Effects choose_agent_key(App& app, const term::KeyEvent& key) {
  auto* choosing = std::get_if<app_mode::ChooseAgent>(&app.mode);
  if (!choosing) return {};
  const auto k = key.code.key;
  if (k == term::Key::Up || key.is_char(U'k')) {
    if (choosing->position > 0) --choosing->position;
  } else if (k == term::Key::Down || key.is_char(U'j')) {
    if (choosing->position < app.detected_agents.size()) ++choosing->position;
  } else if (key.is_char(U'?')) {
    app.browser_action = browser_action::Guide{};
  } else if (k == term::Key::Esc) {
    app.mode = app_mode::Idle{};
  } else if (k == term::Key::Enter) {
    return choose_agent(app, choosing->position);
  }
  return {};
}

Effects custom_command_key(App& app, const term::KeyEvent& key) {
  auto* editing = std::get_if<app_mode::EditCustomCommand>(&app.mode);
  if (!editing) return {};
  if (key.code.key == term::Key::Enter) {
    return accept_custom_command(app);
  } else if (key.code.key == term::Key::Esc) {
    app.mode = app_mode::ChooseAgent{app.detected_agents.size()};
  } else {
    text_input_key_request(editing->input, key);
  }
  return {};
}

Effects installing_key(App& app, const term::KeyEvent& key) {
  if (key.code.key == term::Key::Esc) cancel_installation(app);
  return {};
}

}  // namespace tessild::tui
