#include "tui/agent_choice.hpp"

#include <utility>

#include <fmt/format.h>

#include "agent/npm_adapter.hpp"
#include "config/config_form.hpp"
#include "tui/actions.hpp"
#include "tui/app.hpp"
#include "tui/browser.hpp"
#include "tui/settings_form.hpp"
#include "tui/text_input.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> apply_agent(App& app, const agent::DetectedAgent& agent) {
  config::apply_agent_to_form(app.form, agent.harness());
  co_await save_and_apply_config(app);
}

}  // namespace

asio::awaitable<void> choose_agent(App& app, std::size_t position) {
  if (position >= app.detected_agents.size()) {
    const auto& harness = app.config().harness;
    app.mode = app_mode::EditCustomCommand{
        new_text_input(agent_command_line(harness.command, harness.args))};
    co_return;
  }
  agent::DetectedAgent agent = app.detected_agents[position];
  app.mode = app_mode::Idle{};
  if (agent.needs_install()) {
    set_status(app, fmt::format("installing {}", agent.npm_adapter->package));
    auto task = agent::npm_install_task(app.env.executor, *agent.npm_adapter);
    app.mode = app_mode::Installing{std::move(agent), InstallTask(std::move(task))};
    co_return;
  }
  co_await apply_agent(app, agent);
}

asio::awaitable<void> accept_custom_command(App& app) {
  auto* editing = std::get_if<app_mode::EditCustomCommand>(&app.mode);
  if (!editing) co_return;
  auto parsed = agent::parse_custom_command(editing->input.value);
  if (!parsed) {
    set_status_error(app, parsed.error().what());
    co_return;
  }
  app.mode = app_mode::Idle{};
  co_await apply_agent(app, *parsed);
}

asio::awaitable<void> complete_installation(App& app) {
  auto* installing = std::get_if<app_mode::Installing>(&app.mode);
  if (!installing || !installing->task.is_finished()) co_return;
  app_mode::Installing done = std::move(*installing);
  app.mode = app_mode::Idle{};
  auto result = co_await done.task.task().join();
  if (!result) {
    set_status_error(app, fmt::format("installing {} was interrupted: {}", done.agent.name,
                                      result.error().what()));
    co_return;
  }
  if (!*result) {
    set_status_error(app, result->error().what());
    co_return;
  }
  co_await apply_agent(app, done.agent);
}

void cancel_installation(App& app) {
  auto* installing = std::get_if<app_mode::Installing>(&app.mode);
  if (!installing) return;
  installing->task.cancel();
  app.mode = app_mode::Idle{};
  set_status(app, "install abandoned; the agent was not changed");
}

asio::awaitable<void> handle_choose_agent_key(App& app, const term::KeyEvent& key) {
  auto* choosing = std::get_if<app_mode::ChooseAgent>(&app.mode);
  if (!choosing) co_return;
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
    co_await choose_agent(app, choosing->position);
  }
}

asio::awaitable<void> handle_custom_command_key(App& app, const term::KeyEvent& key) {
  auto* editing = std::get_if<app_mode::EditCustomCommand>(&app.mode);
  if (!editing) co_return;
  if (key.code.key == term::Key::Enter) {
    co_await accept_custom_command(app);
  } else if (key.code.key == term::Key::Esc) {
    app.mode = app_mode::ChooseAgent{app.detected_agents.size()};
  } else {
    text_input_key_request(editing->input, key);
  }
}

void handle_installing_key(App& app, const term::KeyEvent& key) {
  if (key.code.key == term::Key::Esc) cancel_installation(app);
}

}  // namespace tessild::tui
