// The Quickstart: the one form a machine without usable credentials sees
// first. The operator picks the agent harness, confirms the workspace and
// presses "Create and pair". State, keys and screen are pure; the runner
// owns the loop, the adapter installation and the file write, through the
// Proceed steps at the end.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "agent/presets.hpp"
#include "base/report.hpp"
#include "config/config.hpp"
#include "tui/term/event.hpp"
#include "tui/term/frame.hpp"
#include "tui/term/text.hpp"
#include "tui/text_input.hpp"

namespace tessild::tui {

namespace quickstart_focus {
// Below the number of agents: that detected agent; equal to it: the
// custom-command row.
struct AgentRow {
  std::size_t index = 0;
  bool operator==(const AgentRow&) const = default;
};
struct WorkspaceRow {
  bool operator==(const WorkspaceRow&) const = default;
};
struct CreateButton {
  bool operator==(const CreateButton&) const = default;
};
}  // namespace quickstart_focus

using QuickstartFocus = std::variant<quickstart_focus::AgentRow, quickstart_focus::WorkspaceRow,
                                     quickstart_focus::CreateButton>;

namespace quickstart_input {
struct NoInput {
  bool operator==(const NoInput&) const = default;
};
struct CustomCommandInput {
  TextInput input;
  bool operator==(const CustomCommandInput&) const = default;
};
struct WorkspaceInput {
  TextInput input;
  bool operator==(const WorkspaceInput&) const = default;
};
}  // namespace quickstart_input

using QuickstartInput =
    std::variant<quickstart_input::NoInput, quickstart_input::CustomCommandInput,
                 quickstart_input::WorkspaceInput>;

enum class QuickstartOutcome { Continue, Proceed, Quit };

struct QuickstartState {
  QuickstartFocus focus;
  QuickstartInput input;
  std::vector<agent::DetectedAgent> agents;  // in preset table order
  std::string workspace;                     // as typed or prefilled; checked on Proceed
  std::optional<agent::DetectedAgent> chosen;
  std::optional<std::string> message;
  bool message_is_error = false;

  bool on_custom_row() const;
  bool custom_chosen() const { return chosen && chosen->kind == agent::AgentKind::Custom; }
  void set_message(std::string text, bool is_error);
  void clear_message() {
    message.reset();
    message_is_error = false;
  }
};

// A machine without a configuration file: the current directory as the
// workspace and what detection finds on this machine.
Result<QuickstartState> new_quickstart();
Result<QuickstartState> new_quickstart(std::vector<agent::DetectedAgent> agents);

// Prefilled from a configuration that lacks usable credentials. A harness
// that is no detected preset becomes the chosen custom command.
QuickstartState quickstart_from_config(const config::Config& config);
QuickstartState quickstart_from_config(const config::Config& config,
                                       std::vector<agent::DetectedAgent> agents);

// Starts the browser on the bring-your-own-agent guide; the system's error
// when the helper could not be started.
using GuideOpener = std::function<std::expected<void, std::error_code>()>;

// ? on the custom row opens the guide in the browser.
QuickstartOutcome quickstart_handle_key(QuickstartState& state, const term::KeyEvent& key);
QuickstartOutcome quickstart_handle_key(QuickstartState& state, const term::KeyEvent& key,
                                        const GuideOpener& open_guide);

// The events that were waiting, before one frame: a Ctrl+C among them
// quits at once; a paste, or a run of typed characters, goes into an open
// input as one insertion; the rest as keys, up to the first that does not
// continue. `consumed` counts the events taken. Without an opener, ? opens
// the guide in the browser.
struct QuickstartBatch {
  QuickstartOutcome outcome = QuickstartOutcome::Continue;
  std::size_t consumed = 0;
};
QuickstartBatch quickstart_handle_events(QuickstartState& state,
                                         std::span<const term::Event> events,
                                         const GuideOpener& open_guide);

// What Proceed works with: the chosen agent and the workspace as an
// absolute, existing directory.
struct QuickstartChoice {
  agent::DetectedAgent agent;
  std::filesystem::path workspace;
};

// Why an absolute path is no workspace: "Workspace does not exist: {}" for
// a path that names nothing or no directory, the reason when it could not
// be looked at ("Workspace cannot be examined: Permission denied") or
// cannot be written as text; nothing for a directory.
std::optional<std::string> workspace_refusal(const std::filesystem::path& absolute);

// The choice, or nothing with the message saying why not (an unresolvable
// workspace, or one that is no directory).
std::optional<QuickstartChoice> quickstart_choice(QuickstartState& state);

// The adapter to install before the configuration is written, with the
// message "Installing {}..." set for the frame drawn meanwhile.
std::optional<agent::NpmAdapter> quickstart_adapter_to_install(QuickstartState& state,
                                                               const QuickstartChoice& choice);
void quickstart_install_failed(QuickstartState& state, std::string failure);

// Writes the choice: into the existing file, keeping its comments and
// other settings, when a configuration was loaded, else a new file from
// the template. False with the message set when it could not.
bool write_quickstart_choice(QuickstartState& state, const QuickstartChoice& choice,
                             const std::filesystem::path& config_path, bool config_loaded);

}  // namespace tessild::tui
