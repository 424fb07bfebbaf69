#include "tui/key_dispatch.hpp"

#include <algorithm>
#include <utility>

#include "api/pairing.hpp"
#include "base/overloaded.hpp"
#include "config/config_form.hpp"
#include "tui/effect.hpp"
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

Effects App::save_config() {
  if (auto saved = config::save_config_form(form); !saved) {
    // Drop the refused edit so the form matches the file again; when even
    // that read fails, the edited form is all there is.
    if (auto reread = config::load_config_form(config_path)) form = std::move(*reread);
    set_status_error(saved.error().sentence());
    return {};
  }
  if (!reload_config("saved, but reload failed: {}")) return {};
  // The credentials change only through pairing and removal, never by a save.
  if (!credentials()) {
    set_status("saved");
    return {};
  }
  return effect::ApplyConfig{};
}

void App::config_applied(bool started) {
  if (started) set_status("saved and applied");
}

Effects App::enter_on_row() {
  const auto rows = visible_settings_rows(config());
  if (settings_row >= rows.size()) return {};
  const SettingsRow row = rows[settings_row];
  switch (row) {
    case SettingsRow::Agent: {
      const auto& harness = config().harness;
      auto found = find_agent_choice(detected_agents, harness.command, harness.args);
      mode = app_mode::ChooseAgent{found.value_or(detected_agents.size())};
      break;
    }
    case SettingsRow::OpenSessions:
      toggle_trovik_focus(form, config());
      return save_config();
    default:
      mode = app_mode::EditField{new_text_input(form_field_text(form, row)), settings_row};
      break;
  }
  return {};
}

Effects App::handle_idle_key(const term::KeyEvent& key) {
  const Key k = key.code.key;
  const bool config_tab = tab == Tab::Config;
  const char32_t ch = k == Key::Char ? key.code.ch : 0;
  if (ch == U'q') {
    should_quit = true;
  } else if (ch >= U'1' && ch <= U'4') {
    tab = static_cast<Tab>(ch - U'1');
  } else if (k == Key::Right || k == Key::Tab || ch == U'l') {
    tab = next_tab(tab);
  } else if (k == Key::Left || ch == U'h') {
    tab = previous_tab(tab);
  } else if (k == Key::Up || ch == U'k') {
    if (config_tab && settings_row > 0) --settings_row;
  } else if (k == Key::Down || ch == U'j') {
    if (config_tab && settings_row + 1 < visible_settings_rows(config()).size()) ++settings_row;
  } else if (k == Key::Enter) {
    if (config_tab) return enter_on_row();
  } else if (ch == U'o') {
    if (config_tab)
      browser_action = browser_action::MachineSettings{api::machine_settings_url(config())};
  } else if (ch == U'p') {
    return start_pairing_task();
  } else if (ch == U'r') {
    // Asked for, so at once: neither the period nor a hold applies.
    last_refresh.reset();
    refresh_held_until.reset();
    return effect::RefreshDashboard{};
  } else if (ch == U'd') {
    // Not while a request is under way: its answer could contradict it.
    if (credentials() && !service_request_pending()) mode = app_mode::ConfirmRemove{};
  }
  return {};
}

Effects App::handle_edit_field_key(const term::KeyEvent& key) {
  auto* editing = std::get_if<app_mode::EditField>(&mode);
  if (!editing) return {};
  if (key.code.key == Key::Esc) {
    mode = app_mode::Idle{};
  } else if (key.code.key == Key::Enter) {
    const std::string text = std::move(editing->input.value);
    const std::size_t index = editing->row;
    mode = app_mode::Idle{};
    // A reload may have shortened the list since the edit began; the edit
    // then ends with nothing stored.
    const auto rows = visible_settings_rows(config());
    if (index >= rows.size()) return {};
    if (auto refused = set_form_field(form, rows[index], text)) {
      set_status_error(std::move(*refused));
      return {};
    }
    return save_config();
  } else {
    text_input_key_request(editing->input, key);
  }
  return {};
}

namespace {

// Whether the key tables name the key with its modifiers. The removal
// prompt takes every key. Otherwise Shift is only
// looked at as the character it typed (Y, ?) and as BackTab; Control and
// Alt only where a table names them: Ctrl+Q and Alt with a tab's digit in
// Idle, and the text input's own keys. Any other key with a modifier does
// nothing, so that Alt+p, say, never starts a pairing.
bool named_with_modifiers(App& app, const term::KeyEvent& key) {
  // Any key closes the removal prompt, and y removes with any modifiers.
  if (std::holds_alternative<app_mode::ConfirmRemove>(app.mode)) return true;
  if (!key.ctrl && !key.alt)
    return !key.shift || key.code.key == Key::Char || key.code.key == Key::BackTab;
  const bool idle = std::holds_alternative<app_mode::Idle>(app.mode);
  const char32_t ch = key.code.key == Key::Char ? key.code.ch : 0;
  if (idle && key.ctrl && !key.alt && !key.shift && ch == U'q') return true;
  if (idle && key.alt && !key.ctrl && !key.shift && ch >= U'1' && ch <= U'4') return true;
  // The text input decides on its keys; Enter and Esc are the mode's.
  return app.open_text_input() && key.code.key != Key::Enter && key.code.key != Key::Esc;
}

}  // namespace

Effects App::handle_key(const term::KeyEvent& key) {
  if (key.kind != term::KeyKind::Press) return {};
  if (key.ctrl && key.is_char(U'c')) {
    should_quit = true;
    return {};
  }
  if (!named_with_modifiers(*this, key)) return {};
  using Handler = Effects (App::*)(const term::KeyEvent&);
  // The visit only picks the handler; it runs once the visit is over, so a
  // handler may change the mode.
  const Handler handler = std::visit(
      overloaded{
          [](const app_mode::Idle&) -> Handler { return &App::handle_idle_key; },
          [](const app_mode::EditField&) -> Handler { return &App::handle_edit_field_key; },
          [](const app_mode::ChooseAgent&) -> Handler { return &App::handle_choose_agent_key; },
          [](const app_mode::EditCustomCommand&) -> Handler {
            return &App::handle_custom_command_key;
          },
          [](const app_mode::Installing&) -> Handler { return &App::handle_installing_key; },
          [](const app_mode::ConfirmRemove&) -> Handler { return &App::handle_confirm_remove_key; },
          [](const app_mode::Pairing&) -> Handler { return &App::handle_pairing_key; },
      },
      mode);
  return (this->*handler)(key);
}

}  // namespace tessild::tui
