/*
 * Loads the configuration file into an editable TOML document, changes it key by key and writes it
 * back. The set and remove functions change the form in memory; the file changes when
 * save_config_form runs, which renders the document, reads the result back as a Config and writes
 * that same text. So a caller may make several edits and save once, and a refused save leaves the
 * file alone with the edits still in the form. write_quickstart_config ends in the same save,
 * starting from the built-in template.
 */
#include "config/config_form.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "config/config_reader.hpp"
#include "config/env.hpp"

namespace tessild::config {
namespace {

constexpr std::string_view kDevelopmentGateway = "https://api.dev.tessil.example";
constexpr std::string_view kDevelopmentWeb = "https://app.dev.tessil.example";

// The `args` strings of [harness], if it holds an array there.
std::optional<std::vector<std::string>> old_arguments(const TomlDocument& document) {
  // Parses the document's present text, not the file, so edits made to the form but not yet saved
  // count as the old arguments.
  auto table = parse_toml(document.render());
  if (!table) return std::nullopt;
  const toml::array* args = (*table)["harness"]["args"].as_array();
  if (!args) return std::nullopt;
  std::vector<std::string> out;
  // Elements that are not strings are skipped: `["acp", 1]` gives just "acp", and so compares
  // equal to an agent whose one argument is "acp".
  for (const auto& element : *args)
    if (auto s = element.value_exact<std::string>()) out.push_back(std::move(*s));
  return out;
}

}  // namespace

Result<ConfigForm> load_config_form(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text)
    return std::unexpected(Report(text.error().what())
                               .context(fmt::format("failed to read config at {}", path.string())));
  auto document = TomlDocument::parse(*text);
  if (!document)
    return std::unexpected(Report(document.error().positioned(*text))
                               .context(fmt::format("invalid TOML at {}", path.string())));
  return ConfigForm{std::move(*document), path};
}

Status set_form_string(ConfigForm& form, std::string_view section, std::string_view key,
                       std::string_view text) {
  return form.document.set(section, key, TomlValue::string(text));
}

std::optional<std::string> set_form_workspace(ConfigForm& form, std::string_view path) {
  const std::string_view value = text::trim(path);
  if (value.empty()) return "Workspace must not be empty";
  if (!value.starts_with('/')) return "Workspace must be an absolute path";
  std::error_code ec;
  // With `ec` a path that cannot be examined gives false instead of throwing, and so gets the same
  // refusal as a missing directory.
  if (!std::filesystem::is_directory(std::filesystem::path(value), ec))
    return "Workspace must be an existing directory";
  set_form_string(form, "workspace", "path", value);
  return std::nullopt;
}

Status set_form_value(ConfigForm& form, std::string_view section, std::string_view key,
                      const TomlValue& value) {
  return form.document.set(section, key, value);
}

Status remove_trovik_key(ConfigForm& form, std::string_view key) {
  return form.document.remove("trovik", key);
}

// The edits below name only the program's own tables and keys, which are
// valid UTF-8: none of them is refused.

void apply_agent_to_form(ConfigForm& form, const Harness& agent) {
  // Must run before `args` is overwritten below, or the comparison would always find them equal. A
  // missing `args` gives nullopt, which differs from any vector, even an empty one, so the two
  // [trovik] keys go then too.
  if (old_arguments(form.document) != agent.args) {
    remove_trovik_key(form, "model");
    remove_trovik_key(form, "arguments");
  }
  set_form_string(form, "harness", "command", agent.command);
  (void)form.document.set("harness", "args", TomlValue::string_array(agent.args));
  // An agent without variables removes the key, so that those of the agent chosen before do not
  // stay behind.
  if (!agent.env.empty())
    (void)form.document.set("harness", "env", TomlValue::string_table(agent.env));
  else
    (void)form.document.remove("harness", "env");
}

void apply_quickstart_choices(ConfigForm& form, const Harness& agent,
                              const std::filesystem::path& workspace) {
  apply_agent_to_form(form, agent);
  set_form_string(form, "workspace", "path", workspace.native());
}

Status save_form_credentials(ConfigForm& form, const HarnessCredentials& credentials) {
  // Both edits stay in the form when the save fails, while the file keeps what it had.
  set_form_string(form, "credentials", "harness_id", credentials.harness_id.to_string());
  set_form_string(form, "credentials", "token", credentials.token);
  return save_config_form(form);
}

Status clear_form_credentials(ConfigForm& form) {
  (void)form.document.remove_table("credentials");
  return save_config_form(form);
}

Status save_config_form(const ConfigForm& form) {
  const std::string text = form.document.render();
  std::optional<TomlReadError> refusal;
  // Syntax is checked first, then the record. Both faults carry positions in `text`, so
  // positioned() is given that rendering and not the file's old content. Document order makes the
  // reported fault the one nearest the top.
  if (auto table = parse_toml(text); !table) {
    refusal = std::move(table.error());
  } else if (auto config = deserialize_config_in_document_order(*table); !config) {
    refusal = std::move(config.error());
  }
  if (refusal)
    return std::unexpected(Report(refusal->positioned(text))
                               .context("the edited config would not load; the value was rejected "
                                        "before writing"));
  return io_error_with_context(write_private_file_atomically(form.path, text),
                               fmt::format("failed to write config at {}", form.path.string()));
}

std::string quickstart_template() {
  const TessilApi production;
  return fmt::format(
      "# tessild configuration. Pairing adds a bearer token here; keep this file private.\r\n"
      "# Name, ownership, and permission bypass are set on the web at\r\n"
      "# Settings \u2192 Machines.\r\n"
      "\r\n"
      "# Development overrides; every key defaults to production.\r\n"
      "# [tessil]\r\n"
      "# api_url = \"{}\"\r\n"
      "# storage_url = \"{}\"\r\n"
      "# web_url = \"{}\"\r\n"
      "\r\n"
      "[harness]\r\n"
      "command = \"hermes\"\r\n"
      "args = [\"acp\"]\r\n"
      "\r\n"
      "[workspace]\r\n"
      "path = \".\"\r\n",
      production.api_url, production.storage_url, production.web_url);
}

Status write_quickstart_config(const std::filesystem::path& config_path, const Harness& agent,
                               const std::filesystem::path& workspace) {
  // Whether a value is present decides, not what it is.
  const bool development = dev_mode_env().has_value();
  std::error_code ec;
  // is_directory alone would take a relative path against the current directory, hence the first
  // test. Both come before any write.
  if (!workspace.is_absolute() || !std::filesystem::is_directory(workspace, ec))
    return fail("the Quickstart workspace must be an existing absolute directory");

  auto document = TomlDocument::parse(quickstart_template());
  if (!document) {
    // A defect of the program, never a case of input.
    fmt::print(stderr, "the embedded tessild config template must be valid TOML\n");
    std::abort();
  }
  ConfigForm form{std::move(*document), config_path};
  apply_quickstart_choices(form, agent, workspace);
  if (development) {
    // The template's [tessil] lines are comments, so the first of these edits adds the real table.
    // All three keys are set, since one left out would fall back to its production address.
    const std::string storage_segment = TESSILD_STORAGE_SEGMENT;
    set_form_string(form, "tessil", "api_url",
                    fmt::format("{}/agent-harness", kDevelopmentGateway));
    set_form_string(form, "tessil", "storage_url",
                    fmt::format("{}/{}", kDevelopmentGateway, storage_segment));
    set_form_string(form, "tessil", "web_url", fmt::format("{}/app", kDevelopmentWeb));
  }
  return save_config_form(form);
}

Status io_error_with_context(const std::expected<void, IoError>& outcome, std::string message) {
  if (outcome) return {};
  return std::unexpected(Report(outcome.error().what()).context(std::move(message)));
}

}  // namespace tessild::config
