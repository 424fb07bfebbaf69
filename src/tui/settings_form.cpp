/*
 * Shows the settings and turns typed text into changes of the configuration form. Visible rows and
 * displayed values come from the loaded config::Config, while the text that prefills a field comes
 * from the form's own document, so a default is never offered as if it had been typed.
 * set_form_field takes the edited text back and answers with a message when it refuses it.
 */
#include "tui/settings_form.hpp"

#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "agent/presets.hpp"
#include "agent/shell_words.hpp"
#include "base/text.hpp"
#include "config/toml_error.hpp"

namespace tessild::tui {
namespace {

// visible_settings_rows hands out spans over these arrays, so they need static storage.
constexpr std::array<SettingsRow, 2> kCommonRows = {SettingsRow::Agent, SettingsRow::Workspace};
constexpr std::array<SettingsRow, 6> kTrovikRows = {
    SettingsRow::Agent,     SettingsRow::Workspace, SettingsRow::Model,
    SettingsRow::ExtraArgs, SettingsRow::Storage,   SettingsRow::OpenSessions};

// Absolute in the Linux sense: rooted at "/". "~/w" and "./w" name nothing
// the program could resolve on its own.
bool is_absolute_text(std::string_view text) {
  // Tests the text alone, so the answer is the same on every platform: "/srv/t" passes and "C:/t"
  // does not.
  return text.starts_with('/');
}

// For display only, since bytes that are not valid UTF-8 do not survive the conversion.
std::string path_text(const std::filesystem::path& path) {
  return text::utf8_lossy(path.native());
}

// The form as the reader sees it; a form that no longer parses has no
// values to prefill.
std::optional<toml::table> form_table(const config::ConfigForm& form) {
  // Rendered and parsed anew on each call, so edits already made to the form are seen.
  auto table = config::parse_toml(form.document.render());
  if (!table) return std::nullopt;
  return std::move(*table);
}

std::string form_string(const toml::table& table, std::string_view section, std::string_view key) {
  // A missing section, a missing key and a value of another type all give an empty text: `model =
  // 5` reads as "".
  return table[section][key].value_exact<std::string>().value_or("");
}

}  // namespace

std::string_view settings_row_label(SettingsRow row) {
  switch (row) {
    case SettingsRow::Agent:
      return "Agent";
    case SettingsRow::Workspace:
      return "Workspace";
    case SettingsRow::Model:
      return "Model";
    case SettingsRow::ExtraArgs:
      return "Extra args";
    case SettingsRow::Storage:
      return "Storage";
    case SettingsRow::OpenSessions:
      return "Open sessions";
  }
  return "";
}

std::span<const SettingsRow> visible_settings_rows(const config::Config& config) {
  // The first argument alone decides, whatever the command is. The empty check must come first, as
  // front() needs an element.
  const auto& args = config.harness.args;
  if (!args.empty() && args.front() == "trovik-acp") return kTrovikRows;
  return kCommonRows;
}

std::string settings_row_value(SettingsRow row, const config::Config& config) {
  switch (row) {
    case SettingsRow::Agent:
      if (const auto* preset = agent::find_agent_preset(config.harness))
        return std::string(preset->preset_display_name());
      return fmt::format("Custom ({})", config.harness.command);
    case SettingsRow::Workspace:
      return path_text(config.workspace.path);
    case SettingsRow::Model:
      return config.trovik.model.value_or("Agent default");
    case SettingsRow::ExtraArgs:
      return agent::join_shell_words(config.trovik.arguments);
    case SettingsRow::Storage:
      if (config.trovik.storage_path) return path_text(*config.trovik.storage_path);
      return "Automatic (~/.tessild/trovik)";
    case SettingsRow::OpenSessions:
      return config.trovik.focus ? "Foreground" : "Background";
  }
  return "";
}

std::string form_field_text(const config::ConfigForm& form, SettingsRow row) {
  if (row == SettingsRow::Agent || row == SettingsRow::OpenSessions) return "";
  auto table = form_table(form);
  if (!table) return "";
  switch (row) {
    case SettingsRow::Workspace:
      return form_string(*table, "workspace", "path");
    case SettingsRow::Model:
      return form_string(*table, "trovik", "model");
    case SettingsRow::ExtraArgs:
      return arguments_text((*table)["trovik"]["arguments"].as_array());
    case SettingsRow::Storage:
      return form_string(*table, "trovik", "storage_path");
    default:
      return "";
  }
}

// Returns nothing on success and a message on refusal. Blanks at both ends are trimmed first, so a
// field of spaces counts as empty.
std::optional<std::string> set_form_field(config::ConfigForm& form, SettingsRow row,
                                          std::string_view text) {
  const std::string_view value = text::trim(text);
  switch (row) {
    case SettingsRow::Workspace:
      return config::set_form_workspace(form, value);
    case SettingsRow::Model:
      // An empty field removes the key instead of storing "", which would count as a model that is
      // set.
      if (value.empty())
        config::remove_trovik_key(form, "model");
      else
        config::set_form_string(form, "trovik", "model", value);
      return std::nullopt;
    case SettingsRow::ExtraArgs: {
      // Split before the form is touched, so words that cannot be split leave the old arguments in
      // place. Typing `--a "b c"` stores two elements, `--a` and `b c`.
      auto words = agent::split_shell_words(value);
      if (!words) return std::string(words.error().what());
      config::set_form_value(form, "trovik", "arguments", config::TomlValue::string_array(*words));
      return std::nullopt;
    }
    case SettingsRow::Storage:
      if (value.empty()) {
        config::remove_trovik_key(form, "storage_path");
        return std::nullopt;
      }
      // Checked after the empty case, because an empty text would fail this test although it
      // stands for automatic.
      if (!is_absolute_text(value))
        return "Storage must be an absolute path, or empty for automatic";
      config::set_form_string(form, "trovik", "storage_path", value);
      return std::nullopt;
    case SettingsRow::Agent:
    case SettingsRow::OpenSessions:
      break;
  }
  return fmt::format("{} is selected rather than typed", settings_row_label(row));
}

// The new value is the opposite of what `config` holds, not of what the form holds, so the
// configuration has to be current before each call.
void toggle_trovik_focus(config::ConfigForm& form, const config::Config& config) {
  config::set_form_value(form, "trovik", "focus", config::TomlValue::boolean(!config.trovik.focus));
}

std::string arguments_text(const toml::array* arguments) {
  if (!arguments) return "";
  std::vector<std::string> words;
  // Elements that are not strings are skipped: ["-v", 3, "a b"] keeps `-v` and `a b`. Joining as
  // shell words keeps the second one whole when set_form_field splits the text again.
  for (const auto& element : *arguments)
    if (auto word = element.value_exact<std::string>()) words.push_back(std::move(*word));
  return agent::join_shell_words(words);
}

}  // namespace tessild::tui
