#include "tui/key_dispatch.hpp"

#include <algorithm>
#include <utility>

#include "api/pairing.hpp"
#include "base/overloaded.hpp"
#include "tui/actions.hpp"
#include "tui/agent_choice.hpp"
#include "tui/browser.hpp"
#include "tui/event_batch.hpp"
#include "tui/pairing.hpp"
#include "tui/removal.hpp"
#include "tui/service_request.hpp"
#include "tui/settings_form.hpp"
#include "tui/text_input.hpp"

namespace tessild::tui {

namespace asio = boost::asio;
using term::Key;

Tab next_tab(Tab tab) {
  switch (tab) {
    case Tab::Overview:
      return Tab::Sessions;
    case Tab::Sessions:
      return Tab::Config;
    case Tab::Config:
      return Tab::Logs;
    case Tab::Logs:
      return Tab::Overview;
  }
  return Tab::Overview;
}

Tab previous_tab(Tab tab) {
  switch (tab) {
    case Tab::Overview:
      return Tab::Logs;
    case Tab::Sessions:
      return Tab::Overview;
    case Tab::Config:
      return Tab::Sessions;
    case Tab::Logs:
      return Tab::Config;
  }
  return Tab::Overview;
}

void clamp_settings_row(App& app) {
  const std::size_t rows = visible_settings_rows(app.config()).size();
  app.settings_row = std::min(app.settings_row, rows - 1);
}

namespace {

asio::awaitable<void> enter_on_row(App& app) {
  const auto rows = visible_settings_rows(app.config());
  if (app.settings_row >= rows.size()) co_return;
  const SettingsRow row = rows[app.settings_row];
  switch (row) {
    case SettingsRow::Agent: {
      const auto& harness = app.config().harness;
      auto found = find_agent_choice(app.detected_agents, harness.command, harness.args);
      app.mode = app_mode::ChooseAgent{found.value_or(app.detected_agents.size())};
      break;
    }
    case SettingsRow::OpenSessions:
      toggle_trovik_focus(app.form, app.config());
      co_await save_and_apply_config(app);
      break;
    default:
      app.mode =
          app_mode::EditField{new_text_input(form_field_text(app.form, row)), app.settings_row};
      break;
  }
}

}  // namespace

asio::awaitable<void> handle_idle_key(App& app, const term::KeyEvent& key) {
  const Key k = key.code.key;
  const bool config_tab = app.tab == Tab::Config;
  const char32_t ch = k == Key::Char ? key.code.ch : 0;
  if (ch == U'q') {
    app.should_quit = true;
  } else if (ch >= U'1' && ch <= U'4') {
    app.tab = static_cast<Tab>(ch - U'1');
  } else if (k == Key::Right || k == Key::Tab || ch == U'l') {
    app.tab = next_tab(app.tab);
  } else if (k == Key::Left || ch == U'h') {
    app.tab = previous_tab(app.tab);
  } else if (k == Key::Up || ch == U'k') {
    if (config_tab && app.settings_row > 0) --app.settings_row;
  } else if (k == Key::Down || ch == U'j') {
    if (config_tab && app.settings_row + 1 < visible_settings_rows(app.config()).size())
      ++app.settings_row;
  } else if (k == Key::Enter) {
    if (config_tab) co_await enter_on_row(app);
  } else if (ch == U'o') {
    if (config_tab)
      app.browser_action = browser_action::MachineSettings{api::machine_settings_url(app.config())};
  } else if (ch == U'p') {
    co_await start_pairing_task(app);
  } else if (ch == U'r') {
    // Asked for, so at once: neither the period nor a hold applies.
    app.last_refresh.reset();
    app.refresh_held_until.reset();
    refresh_dashboard_if_due(app);
  } else if (ch == U'd') {
    // Not while a request is under way: its answer could contradict it.
    if (app.credentials() && !service_request_pending(app)) app.mode = app_mode::ConfirmRemove{};
  }
}

asio::awaitable<void> handle_edit_field_key(App& app, const term::KeyEvent& key) {
  auto* editing = std::get_if<app_mode::EditField>(&app.mode);
  if (!editing) co_return;
  if (key.code.key == Key::Esc) {
    app.mode = app_mode::Idle{};
  } else if (key.code.key == Key::Enter) {
    const std::string text = std::move(editing->input.value);
    const std::size_t index = editing->row;
    app.mode = app_mode::Idle{};
    // A reload may have shortened the list since the edit began; the edit
    // then ends with nothing stored.
    const auto rows = visible_settings_rows(app.config());
    if (index >= rows.size()) co_return;
    if (auto refused = set_form_field(app.form, rows[index], text)) {
      set_status_error(app, std::move(*refused));
      co_return;
    }
    co_await save_and_apply_config(app);
  } else {
    text_input_key_request(editing->input, key);
  }
}

namespace {

// A handler that never waits, run at the same point as those that may.
asio::awaitable<void> without_wait(void (*handler)(App&, const term::KeyEvent&), App& app,
                                   const term::KeyEvent& key) {
  handler(app, key);
  co_return;
}

}  // namespace

namespace {

// The input a typed character or a paste goes into in this mode, if any.
TextInput* open_text_input(App& app) {
  if (auto* editing = std::get_if<app_mode::EditField>(&app.mode)) return &editing->input;
  if (auto* custom = std::get_if<app_mode::EditCustomCommand>(&app.mode)) return &custom->input;
  return nullptr;
}

// Whether the key tables name the key with its modifiers. Shift is only
// looked at as the character it typed (Y, ?) and as BackTab; Control and
// Alt only where a table names them: Ctrl+Q and Alt with a tab's digit in
// Idle, and the text input's own keys. Any other key with a modifier does
// nothing, so that Alt+p, say, never starts a pairing.
bool named_with_modifiers(App& app, const term::KeyEvent& key) {
  if (!key.ctrl && !key.alt)
    return !key.shift || key.code.key == Key::Char || key.code.key == Key::BackTab;
  const bool idle = std::holds_alternative<app_mode::Idle>(app.mode);
  const char32_t ch = key.code.key == Key::Char ? key.code.ch : 0;
  if (idle && key.ctrl && !key.alt && !key.shift && ch == U'q') return true;
  if (idle && key.alt && !key.ctrl && !key.shift && ch >= U'1' && ch <= U'4') return true;
  // The text input decides on its keys; Enter and Esc are the mode's.
  return open_text_input(app) && key.code.key != Key::Enter && key.code.key != Key::Esc;
}

}  // namespace

asio::awaitable<void> handle_key(App& app, const term::KeyEvent& key) {
  if (key.kind != term::KeyKind::Press) co_return;
  if (key.ctrl && key.is_char(U'c')) {
    app.should_quit = true;
    co_return;
  }
  if (!named_with_modifiers(app, key)) co_return;
  // The visit only picks the handler; it runs once the visit is over, so a
  // handler may change the mode.
  auto handler = std::visit(
      overloaded{
          [&](const app_mode::Idle&) { return handle_idle_key(app, key); },
          [&](const app_mode::EditField&) { return handle_edit_field_key(app, key); },
          [&](const app_mode::ChooseAgent&) { return handle_choose_agent_key(app, key); },
          [&](const app_mode::EditCustomCommand&) { return handle_custom_command_key(app, key); },
          [&](const app_mode::Installing&) {
            return without_wait(handle_installing_key, app, key);
          },
          [&](const app_mode::ConfirmRemove&) {
            return without_wait(handle_confirm_remove_key, app, key);
          },
          [&](const app_mode::Pairing&) { return handle_pairing_key(app, key); },
      },
      app.mode);
  co_await std::move(handler);
}

void show_browser_action(App& app) {
  auto shown = run_browser_action(app);
  if (!shown) return;
  app.status = std::move(shown->text);
  app.status_is_error = shown->is_error;
}

asio::awaitable<void> handle_events(App& app, std::span<const term::Event> events) {
  EventBatch batch(events);
  if (batch.interrupted()) {
    app.should_quit = true;
    co_return;
  }
  while (!app.should_quit) {
    auto step = batch.next(open_text_input(app) != nullptr);
    if (!step) break;
    if (!step->key) {
      insert_text(*open_text_input(app), step->text);
      continue;
    }
    co_await handle_key(app, *step->key);
    show_browser_action(app);
  }
}

asio::awaitable<void> handle_event(App& app, const term::Event& event) {
  co_await handle_events(app, std::span(&event, 1));
}

}  // namespace tessild::tui
