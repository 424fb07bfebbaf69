/*
 * Turns waiting terminal events into changes of a QuickstartState, and a completed state into a
 * written configuration. Events pass from quickstart_handle_events to quickstart_handle_key, where
 * the open input, if there is one, decides whether a key edits text or moves about the form. Once
 * the button answers Proceed, the steps build on one another: quickstart_choice checks the state,
 * quickstart_adapter_to_install names what is still needed, and write_quickstart_choice saves. A
 * step that fails leaves its reason in the state's message, so the form can go on with what was
 * entered.
 */
#include "tui/quickstart.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "agent/shell_words.hpp"
#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "config/config_form.hpp"
#include "tui/browser.hpp"
#include "tui/event_batch.hpp"

namespace tessild::tui {
namespace {

namespace qf = quickstart_focus;
namespace qi = quickstart_input;
using term::Key;
using term::KeyEvent;

// Letters and '?' may come with Shift, which the layout needs for some of
// them; Control or Alt makes them another key.
bool is_plain_char(const KeyEvent& key, char32_t c) {
  return key.is_char(c) && !key.ctrl && !key.alt;
}

// The form's keys carry no modifier but the Shift that typed a character
// or made BackTab; with any other they do nothing, so that Alt+Enter, say,
// never creates and pairs.
bool named_on_form(const KeyEvent& key) {
  if (key.ctrl || key.alt) return false;
  return !key.shift || key.code.key == Key::Char || key.code.key == Key::BackTab;
}

// Only the form asks this; in an open input, j and k are typed as text.
bool is_up(const KeyEvent& key) {
  return key.code.key == Key::Up || key.code.key == Key::BackTab || is_plain_char(key, U'k');
}
bool is_down(const KeyEvent& key) {
  return key.code.key == Key::Down || key.code.key == Key::Tab || is_plain_char(key, U'j');
}

void handle_custom_input(QuickstartState& state, qi::CustomCommandInput& open,
                         const KeyEvent& key) {
  if (key.code.key == Key::Enter) {
    // A command that does not parse leaves the input open with its text, so that it can be
    // corrected in place.
    auto parsed = agent::parse_custom_command(open.input.value);
    if (!parsed) {
      state.set_message(parsed.error().what(), true);
      return;
    }
    state.chosen = std::move(*parsed);
    state.clear_message();
    // `open` lives inside state.input, so this assignment ends its life; nothing may read it
    // afterwards.
    state.input = qi::NoInput{};
  } else if (key.code.key == Key::Esc) {
    state.input = qi::NoInput{};
    // The index one past the last detected agent is the custom row.
    state.focus = qf::AgentRow{state.agents.size()};
  } else {
    text_input_key_request(open.input, key);
  }
}

void handle_workspace_input(QuickstartState& state, qi::WorkspaceInput& open, const KeyEvent& key) {
  if (key.code.key == Key::Enter) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    // " /srv/work " is stored as "/srv/work", and text of blanks alone is refused with the input
    // left open. Whether the directory exists is not asked here but in quickstart_choice.
    const std::string_view text = text::trim_ascii(open.input.value, blanks, blanks);
    if (text.empty()) {
      state.set_message("Workspace must not be empty", true);
      return;
    }
    state.workspace = std::string(text);
    state.input = qi::NoInput{};
  } else if (key.code.key == Key::Esc) {
    state.input = qi::NoInput{};
  } else {
    text_input_key_request(open.input, key);
  }
}

QuickstartOutcome handle_form_key(QuickstartState& state, const KeyEvent& key,
                                  const GuideOpener& open_guide) {
  // The focus runs through the agents, the custom row, the workspace and the button, and stops at
  // both ends instead of wrapping. With two agents the custom row is index 2: Down from there goes
  // to the workspace, and Up from the workspace comes back to 2.
  const std::size_t custom_row = state.agents.size();
  if (!named_on_form(key)) return QuickstartOutcome::Continue;
  if (is_plain_char(key, U'q')) return QuickstartOutcome::Quit;
  if (is_up(key)) {
    state.focus = std::visit(
        overloaded{
            [](qf::AgentRow row) -> QuickstartFocus {
              // The index is unsigned, so stepping up from 0 would wrap to a huge row.
              if (row.index > 0) --row.index;
              return row;
            },
            [&](qf::WorkspaceRow) -> QuickstartFocus { return qf::AgentRow{custom_row}; },
            [](qf::CreateButton) -> QuickstartFocus { return qf::WorkspaceRow{}; },
        },
        state.focus);
    return QuickstartOutcome::Continue;
  }
  if (is_down(key)) {
    state.focus =
        std::visit(overloaded{
                       [&](qf::AgentRow row) -> QuickstartFocus {
                         if (row.index >= custom_row) return qf::WorkspaceRow{};
                         ++row.index;
                         return row;
                       },
                       [](qf::WorkspaceRow) -> QuickstartFocus { return qf::CreateButton{}; },
                       [](qf::CreateButton) -> QuickstartFocus { return qf::CreateButton{}; },
                   },
                   state.focus);
    return QuickstartOutcome::Continue;
  }
  if (key.code.key == Key::Enter) {
    return std::visit(overloaded{
                          [&](const qf::AgentRow& row) {
                            if (row.index < custom_row) {
                              // The agent is copied into the state, so the choice stays when the
                              // focus moves on to another row.
                              state.chosen = state.agents[row.index];
                              state.clear_message();
                            } else {
                              // A custom command chosen earlier is offered again as one command
                              // line to edit. When a detected agent is chosen, or nothing is, the
                              // input starts empty.
                              state.input = qi::CustomCommandInput{new_text_input(
                                  state.custom_chosen() ? agent::command_line(state.chosen->command,
                                                                              state.chosen->args)
                                                        : "")};
                            }
                            return QuickstartOutcome::Continue;
                          },
                          [&](const qf::WorkspaceRow&) {
                            state.input = qi::WorkspaceInput{new_text_input(state.workspace)};
                            return QuickstartOutcome::Continue;
                          },
                          [&](const qf::CreateButton&) {
                            // Proceed comes from this place alone, and not before an agent is
                            // chosen; the workspace is still unchecked at this point.
                            if (state.chosen) return QuickstartOutcome::Proceed;
                            state.set_message("Choose an agent harness before continuing", true);
                            return QuickstartOutcome::Continue;
                          },
                      },
                      state.focus);
  }
  // On the other rows ? falls through and does nothing. The opener's result, good or bad, becomes
  // the message.
  if (is_plain_char(key, U'?') && state.on_custom_row()) {
    auto result = guide_open_result(open_guide());
    state.set_message(std::move(result.text), result.is_error);
  }
  return QuickstartOutcome::Continue;
}

// Drops "." components, which the absolute form keeps from a text such as
// "./project".
std::filesystem::path without_dot_components(const std::filesystem::path& path) {
  std::filesystem::path out;
  // "/home/a/./project" becomes "/home/a/project". A ".." stays, since dropping it together with
  // its parent would name another directory where the parent is a symbolic link.
  for (const auto& part : path) {
    if (part == ".") continue;
    out /= part;
  }
  return out;
}

}  // namespace

bool QuickstartState::on_custom_row() const {
  const auto* row = std::get_if<quickstart_focus::AgentRow>(&focus);
  return row && row->index == agents.size();
}

void QuickstartState::set_message(std::string text, bool is_error) {
  message = std::move(text);
  message_is_error = is_error;
}

Result<QuickstartState> new_quickstart() {
  return new_quickstart(agent::detect_agents());
}

Result<QuickstartState> new_quickstart(std::vector<agent::DetectedAgent> agents) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // The current directory can have been removed or become unreachable, so its lookup may fail, and
  // no state is returned then.
  if (ec) {
    return std::unexpected(
        Report(ec.message()).context("failed to find the current directory for Quickstart"));
  }
  // The default focus is agent row 0, which is the custom row when no agent was detected, since 0
  // then equals the number of agents.
  QuickstartState state;
  state.workspace = text::utf8_lossy(cwd.native());
  state.agents = std::move(agents);
  return state;
}

QuickstartState quickstart_from_config(const config::Config& config) {
  return quickstart_from_config(config, agent::detect_agents());
}

QuickstartState quickstart_from_config(const config::Config& config,
                                       std::vector<agent::DetectedAgent> agents) {
  QuickstartState state;
  state.agents = std::move(agents);
  state.workspace = text::utf8_lossy(config.workspace.path.native());
  // The harness counts as a preset only if this machine detected an agent of the same kind; then
  // that row is both chosen and focused. A preset that was not detected leaves the loop without a
  // match and goes on below.
  if (const auto* preset = agent::find_agent_preset(config.harness)) {
    for (std::size_t i = 0; i < state.agents.size(); ++i) {
      if (state.agents[i].kind != preset->preset_kind()) continue;
      state.chosen = state.agents[i];
      state.focus = quickstart_focus::AgentRow{i};
      return state;
    }
  }
  // A preset this machine does not have is kept as the command it is.
  agent::DetectedAgent custom;
  custom.command = config.harness.command;
  custom.args = config.harness.args;
  custom.env = config.harness.env;
  custom.name = "Custom command";
  // This kind makes custom_chosen() true, so Enter on the custom row opens with the configured
  // command instead of an empty line.
  custom.kind = agent::AgentKind::Custom;
  state.chosen = std::move(custom);
  state.focus = quickstart_focus::AgentRow{state.agents.size()};
  return state;
}

QuickstartOutcome quickstart_handle_key(QuickstartState& state, const KeyEvent& key) {
  return quickstart_handle_key(state, key, [] { return open_url_in_browser(guide_url()); });
}

QuickstartOutcome quickstart_handle_key(QuickstartState& state, const KeyEvent& key,
                                        const GuideOpener& open_guide) {
  // Terminals may also report a key's release; acting on it as well would move the focus twice for
  // one stroke.
  if (key.kind != term::KeyKind::Press) return QuickstartOutcome::Continue;
  // Tested before the open input gets the key, so the interrupt quits from there too, whereas a q
  // is text in an input.
  if (is_interrupt(key)) return QuickstartOutcome::Quit;
  // The handlers receive a reference into state.input and may replace that variant, so the
  // reference must not be used once they return.
  return std::visit(overloaded{
                        [&](qi::NoInput&) { return handle_form_key(state, key, open_guide); },
                        [&](qi::CustomCommandInput& open) {
                          handle_custom_input(state, open, key);
                          return QuickstartOutcome::Continue;
                        },
                        [&](qi::WorkspaceInput& open) {
                          handle_workspace_input(state, open, key);
                          return QuickstartOutcome::Continue;
                        },
                    },
                    state.input);
}

QuickstartBatch quickstart_handle_events(QuickstartState& state,
                                         std::span<const term::Event> events,
                                         const GuideOpener& open_guide) {
  EventBatch batch(events);
  // The whole batch is searched before any of it is applied: with Enter followed by Ctrl+C
  // waiting, the Enter has no effect. The full size is reported as consumed, so nothing is left
  // over to handle.
  if (batch.interrupted() || std::ranges::any_of(events, term::is_quit_signal))
    return {QuickstartOutcome::Quit, events.size()};
  // Looked up anew for each step, because the key before may have opened or closed an input and a
  // kept pointer would then dangle.
  auto open_input = [&] {
    return std::visit(overloaded{
                          [](qi::NoInput&) -> TextInput* { return nullptr; },
                          [](qi::CustomCommandInput& custom) { return &custom.input; },
                          [](qi::WorkspaceInput& workspace) { return &workspace.input; },
                      },
                      state.input);
  };
  while (auto step = batch.next(open_input() != nullptr)) {
    if (step->kind == BatchStep::Kind::Passed) continue;
    if (step->kind == BatchStep::Kind::Notice) {
      state.set_message(std::string(step->text), false);
      continue;
    }
    if (step->kind != BatchStep::Kind::Key) {
      // The pointer is not tested: this relies on the batch giving out text only when it was told
      // that an input is open.
      insert_text(*open_input(), step->text);
      continue;
    }
    // An empty std::function tests false, which selects the overload that uses the browser.
    auto outcome = open_guide ? quickstart_handle_key(state, step->key, open_guide)
                              : quickstart_handle_key(state, step->key);
    // Events after this one stay unread, and the count tells the caller where they begin.
    if (outcome != QuickstartOutcome::Continue) return {outcome, batch.consumed()};
  }
  return {QuickstartOutcome::Continue, batch.consumed()};
}

std::optional<std::string> workspace_refusal(const std::filesystem::path& absolute) {
  // The configuration holds text: a path it cannot spell is no workspace.
  if (!text::is_valid_utf8(absolute.native())) return "Workspace path is not valid UTF-8";
  std::error_code ec;
  const auto status = std::filesystem::status(absolute, ec);
  // status follows symbolic links, so a link to a directory is accepted. This comes before the
  // look at `ec`, since a failed status is no directory in any case.
  if (std::filesystem::is_directory(status)) return std::nullopt;
  // What could not be looked at may well exist: say why, not "missing".
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    return fmt::format("Workspace cannot be examined: {}", ec.message());
  return fmt::format("Workspace does not exist: {}", absolute.native());
}

std::optional<QuickstartChoice> quickstart_choice(QuickstartState& state) {
  if (!state.chosen) {
    state.set_message("Choose an agent harness before continuing", true);
    return std::nullopt;
  }
  // The workspace input refuses empty text, but a path prefilled from a configuration has not
  // passed through it.
  if (state.workspace.empty()) {
    state.set_message("Could not resolve the workspace: empty path", true);
    return std::nullopt;
  }
  std::error_code ec;
  // A relative path is taken from the current directory of this process. A leading "~" is an
  // ordinary name here and is not expanded.
  auto absolute = std::filesystem::absolute(std::filesystem::path(state.workspace), ec);
  if (ec) {
    state.set_message(fmt::format("Could not resolve the workspace: {}", ec.message()), true);
    return std::nullopt;
  }
  // Done before the check, so that the path examined is exactly the path returned.
  absolute = without_dot_components(absolute);
  if (auto refused = workspace_refusal(absolute)) {
    state.set_message(std::move(*refused), true);
    return std::nullopt;
  }
  return QuickstartChoice{*state.chosen, std::move(absolute)};
}

std::optional<agent::NpmAdapter> quickstart_adapter_to_install(QuickstartState& state,
                                                               const QuickstartChoice& choice) {
  if (!choice.agent.needs_install()) return std::nullopt;
  // Relies on needs_install() being true only for an agent that has an npm_adapter, which is read
  // here without a test.
  state.set_message(fmt::format("Installing {}...", choice.agent.npm_adapter->package), false);
  return choice.agent.npm_adapter;
}

void quickstart_install_failed(QuickstartState& state, std::string failure) {
  // Only the message changes: the choice and the workspace stay, so the operator can try again
  // from the same form.
  state.set_message(std::move(failure), true);
}

bool write_quickstart_choice(QuickstartState& state, const QuickstartChoice& choice,
                             const std::filesystem::path& config_path, bool config_loaded) {
  auto harness = choice.agent.harness();
  Status written;
  if (config_loaded) {
    // Load, change and save, in this order. A file that cannot be loaded is left as it is rather
    // than replaced from the template, and its error takes the same way to the message as a failed
    // save.
    auto form = config::load_config_form(config_path);
    if (form) {
      config::apply_quickstart_choices(*form, harness, choice.workspace);
      written = config::save_config_form(*form);
    } else {
      written = std::unexpected(std::move(form.error()));
    }
  } else {
    written = config::write_quickstart_config(config_path, harness, choice.workspace);
  }
  if (written) return true;
  state.set_message(written.error().sentence(), true);
  return false;
}

}  // namespace tessild::tui
