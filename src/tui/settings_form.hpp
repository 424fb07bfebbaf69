// The rows of the Config tab: what each shows, what its inline input starts
// with, and how a typed value is checked and stored in the form. Everything
// here changes the form only; saving and reloading is the caller's step.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "config/config.hpp"
#include "config/config_form.hpp"

namespace tessild::tui {

enum class SettingsRow { Agent, Workspace, Model, ExtraArgs, Storage, OpenSessions };

// "Agent", "Workspace", "Model", "Extra args", "Storage", "Open sessions".
std::string_view settings_row_label(SettingsRow row);

// Agent and Workspace; all six rows when the loaded configuration runs the
// trovik adapter (its first harness argument is exactly "trovik-acp"). Taken
// from the loaded configuration, so the list changes only after a reload.
std::span<const SettingsRow> visible_settings_rows(const config::Config& config);

// The value shown beside the row's label.
std::string settings_row_value(SettingsRow row, const config::Config& config);

// The text a typed row's input starts with; empty for the rows that are not
// typed and for a key that is missing or of another type.
std::string form_field_text(const config::ConfigForm& form, SettingsRow row);

// Checks the typed text (trimmed first) and stores it in the form. Returns
// the refusal text when nothing was changed.
std::optional<std::string> set_form_field(config::ConfigForm& form, SettingsRow row,
                                          std::string_view text);

// Stores the opposite of the loaded `focus`, not of the form's, so a toggle
// after a failed save stores the same value again.
void toggle_trovik_focus(config::ConfigForm& form, const config::Config& config);

// The string elements of the array as one line; other elements are skipped.
std::string arguments_text(const toml::array* arguments);

}  // namespace tessild::tui
