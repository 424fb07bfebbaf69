#include "tui/key_dispatch.hpp"

#include <algorithm>
#include <utility>

#include "api/pairing.hpp"
#include "config/config_form.hpp"
#include "tui/settings_form.hpp"
#include "tui/text_input.hpp"

namespace tessild::tui {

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

namespace {

// Enter on the Config tab's selected row.
Effects enter_on_row(App& app) {
  const auto rows = visible_settings_rows(app.config());
  if (app.settings_row >= rows.size()) return {};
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
      return app.save_config();
    default:
      app.mode =
          app_mode::EditField{new_text_input(form_field_text(app.form, row)), app.settings_row};
      break;
  }
  return {};
}

}  // namespace

Effects idle_key(App& app, const term::KeyEvent& key) {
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
    if (config_tab) return enter_on_row(app);
  } else if (ch == U'o') {
    if (config_tab)
      app.browser_action = browser_action::MachineSettings{api::machine_settings_url(app.config())};
  } else if (ch == U'p') {
    return app.start_pairing_task();
  } else if (ch == U'r') {
    // Asked for, so at once: neither the period nor a hold applies.
    app.last_refresh.reset();
    app.refresh_held_until.reset();
    return effect::RefreshDashboard{};
  } else if (ch == U'd') {
    // Not while a request is under way: its answer could contradict it.
    if (app.credentials() && !app.service_request_pending()) app.mode = app_mode::ConfirmRemove{};
  }
  return {};
}

Effects edit_field_key(App& app, const term::KeyEvent& key) {
  auto* editing = std::get_if<app_mode::EditField>(&app.mode);
  if (!editing) return {};
  if (key.code.key == Key::Esc) {
    app.mode = app_mode::Idle{};
  } else if (key.code.key == Key::Enter) {
    const std::string text = std::move(editing->input.value);
    const std::size_t index = editing->row;
    app.mode = app_mode::Idle{};
    // A reload may have shortened the list since the edit began; the edit
    // then ends with nothing stored.
    const auto rows = visible_settings_rows(app.config());
    if (index >= rows.size()) return {};
    if (auto refused = set_form_field(app.form, rows[index], text)) {
      app.set_status_error(std::move(*refused));
      return {};
    }
    return app.save_config();
  } else {
    text_input_key_request(editing->input, key);
  }
  return {};
}

// Shift is only looked at as the character it typed (Y, ?) and as BackTab;
// Control and Alt only where a table names them: Ctrl+Q and Alt with a
// tab's digit in Idle, and the text input's own keys. Any other key with a
// modifier does nothing, so that Alt+p, say, never starts a pairing.
bool key_reaches_mode(const App& app, const term::KeyEvent& key) {
  // Any key closes the removal prompt, and y removes with any modifiers.
  if (std::holds_alternative<app_mode::ConfirmRemove>(app.mode)) return true;
  if (!key.ctrl && !key.alt)
    return !key.shift || key.code.key == Key::Char || key.code.key == Key::BackTab;
  const bool idle = std::holds_alternative<app_mode::Idle>(app.mode);
  const char32_t ch = key.code.key == Key::Char ? key.code.ch : 0;
  if (idle && key.ctrl && !key.alt && !key.shift && ch == U'q') return true;
  if (idle && key.alt && !key.ctrl && !key.shift && ch >= U'1' && ch <= U'4') return true;
  // The text input decides on its keys; Enter and Esc are the mode's.
  const bool input_open = std::holds_alternative<app_mode::EditField>(app.mode) ||
                          std::holds_alternative<app_mode::EditCustomCommand>(app.mode);
  return input_open && key.code.key != Key::Enter && key.code.key != Key::Esc;
}

}  // namespace tessild::tui
