// The configuration file as an editable document. The program changes its
// configuration file only through these operations; every save checks that
// the rendered document reads as a Config and writes nothing otherwise.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/report.hpp"
#include "config/config.hpp"
#include "config/files.hpp"
#include "config/toml_document.hpp"

namespace tessild::config {

// Belongs to one caller at a time; holds no Config and no lock.
struct ConfigForm {
  TomlDocument document;
  std::filesystem::path path;
};

// Reads and parses the file; nothing beyond TOML syntax is examined.
Result<ConfigForm> load_config_form(const std::filesystem::path& path);

// Sets `key` in the top-level table `section` to a TOML string, adding the
// table when missing. An existing key keeps its place and comments. A name
// that is not valid UTF-8 is refused and nothing changes.
Status set_form_string(ConfigForm& form, std::string_view section, std::string_view key,
                       std::string_view text);
// The same rule for any value a caller writes (arrays, booleans).
Status set_form_value(ConfigForm& form, std::string_view section, std::string_view key,
                      const TomlValue& value);
// The rule for [workspace] `path`, typed in the panel or passed to service
// mode: trimmed, it must be absolute (rooted at "/") and name an existing
// directory. Stores it, or gives the refusal text and changes nothing.
std::optional<std::string> set_form_workspace(ConfigForm& form, std::string_view path);
// Removes a key of [trovik]; a missing [trovik] is not created, an emptied
// one stays.
Status remove_trovik_key(ConfigForm& form, std::string_view key);

// Rewrites [harness] for the chosen agent; when its arguments differ from
// the old ones, [trovik] loses `model` and `arguments`. Saves nothing.
void apply_agent_to_form(ConfigForm& form, const Harness& agent);
// The agent, then [workspace] `path` (bytes that are not valid UTF-8 become
// U+FFFD). Saves nothing.
void apply_quickstart_choices(ConfigForm& form, const Harness& agent,
                              const std::filesystem::path& workspace);

// Store or remove [credentials], then save.
Status save_form_credentials(ConfigForm& form, const HarnessCredentials& credentials);
Status clear_form_credentials(ConfigForm& form);

// Validates the rendered document as a Config, then replaces the file
// atomically (mode 0600 for a new file, or a file others could read). The
// directory must exist. The form is left as it was.
Status save_config_form(const ConfigForm& form);

// A new file from the template with the chosen agent and workspace, which
// must be an existing absolute directory. With DEV_MODE set, the file also
// gets the development addresses in [tessil].
Status write_quickstart_config(const std::filesystem::path& config_path, const Harness& agent,
                               const std::filesystem::path& workspace);

// The template, with the production addresses in its comment lines.
std::string quickstart_template();

// Success, or a report of `message` over the operating system's error.
Status io_error_with_context(const std::expected<void, IoError>& outcome, std::string message);

}  // namespace tessild::config
