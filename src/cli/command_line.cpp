/*
 * Turns the argument vector into either the values for a run or a finished exit with its text,
 * status and stream. parse_command_line builds a fresh Declaration, lets CLI11 fill the variables
 * bound to it, and maps CLI11's exceptions to help, version or error texts; help and parse errors
 * are shown for the subcommand the parse had reached. After a successful parse the help subcommand
 * is answered first, and otherwise the filled variables are copied into Args. finish_command_line
 * writes out an exit and gives the process status.
 */
#include "cli/command_line.hpp"

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "base/report.hpp"
#include "base/text.hpp"
#include "cli/stdout_lines.hpp"
#include "platform/os_error.hpp"
#include "update/release_version.hpp"

namespace tessild::cli {
namespace {

constexpr std::string_view kCommandName = "tessild";

// Options of this group work but are left out of help screens. CLI11's own
// hiding (an empty group) also blanks the option's name in error messages.
constexpr std::string_view kHiddenGroup = "Hidden";

class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_group(std::string group, bool is_positional,
                         std::vector<const CLI::Option*> opts) const override {
    // An empty string drops the whole block from the help screen, while the option itself stays
    // declared and is parsed as usual.
    if (group == kHiddenGroup) return {};
    return CLI::Formatter::make_group(std::move(group), is_positional, std::move(opts));
  }
};

// The declaration and the values it fills. CLI11 writes into bound
// variables, so both live together and are rebuilt for every parse.
struct Declaration {
  // Kept here as well as in the app, because help_text and refuse call the formatter directly.
  std::shared_ptr<CLI::Formatter> formatter = std::make_shared<HelpFormatter>();
  CLI::App app;
  // These point to subcommands that app owns, so they are valid only as long as it is.
  CLI::App* service = nullptr;
  CLI::App* detect_agents = nullptr;
  CLI::App* inspect = nullptr;
  CLI::App* help = nullptr;

  // An empty optional means that the option was not given. The top level and two subcommands each
  // have their own --config variable: a path given before `service` lands in config, not in
  // service_config.
  std::optional<std::string> open_url;
  std::optional<std::string> config;
  std::optional<std::string> service_config;
  std::optional<std::string> service_agent;
  std::optional<std::string> service_workspace;
  std::optional<std::string> inspect_config;
  std::vector<std::string> help_commands;

  explicit Declaration(std::string program_name);
};

// CLI11 takes an empty string from a validator as acceptance and any other text as the error
// message.
const CLI::Validator& unicode_text() {
  static const CLI::Validator v(
      [](std::string& value) -> std::string {
        return text::is_valid_utf8(value) ? std::string() : "invalid UTF-8 was detected";
      },
      "", "unicode");
  return v;
}

// The option keeps a reference to `into`, which must therefore outlive the parse. The option is
// returned so that callers can chain checks and a group onto it.
CLI::Option* declare(CLI::App& app, const std::string& option, std::optional<std::string>& into,
                     const std::string& value_name, const std::string& help) {
  auto* opt = app.add_option(option, into, help);
  opt->type_name(value_name);
  return opt;
}

Declaration::Declaration(std::string program_name)
    : app("Serve a harness's agent sessions inside the control panel: registration, bound "
          "agents, live sessions, config editing, pairing, removal, and logs - one process",
          std::move(program_name)) {
  // Subcommands copy these settings when they are added.
  app.formatter(formatter);
  app.set_help_flag("-h,--help", "Print help");
  app.set_version_flag("-V,--version", fmt::format("{} {}", kCommandName, update::kCurrentVersion),
                       "Print version");
  // The lower limit of 0 lets the program run without a subcommand; the upper limit of 1 means
  // that deepest_level has at most one match to find.
  app.require_subcommand(0, 1);

  declare(app, "--open-url", open_url, "OPEN_URL",
          "Internal browser helper, isolated so terminal browsers cannot claim the TUI's stdin")
      ->check(unicode_text())
      ->group(std::string(kHiddenGroup));
  declare(app, "--config", config, "CONFIG",
          "Config file for the control panel; defaults to `~/.tessild/tessild.toml`, the one "
          "`tessild service` also uses");

  service = app.add_subcommand(
      "service",
      "Run headless, managed by an embedding app such as the Tessil desktop app: no terminal "
      "panel, state changes as JSON lines on stdout, and shutdown on SIGTERM, Ctrl-C, or stdin "
      "closing");
  declare(*service, "--config", service_config, "CONFIG",
          "Config file; defaults to `~/.tessild/tessild.toml`, created when the setup flags are "
          "given");
  declare(*service, "--agent", service_agent, "AGENT",
          "Agent preset id from `detect-agents`, e.g. `claude-code`")
      ->check(unicode_text());
  declare(*service, "--workspace", service_workspace, "WORKSPACE",
          "Absolute directory sessions run in; created when missing");

  detect_agents =
      app.add_subcommand("detect-agents", "List the ACP agents installed on this machine as JSON");

  inspect = app.add_subcommand(
      "inspect", "Report the service config's state as JSON without running anything");
  declare(*inspect, "--config", inspect_config, "CONFIG",
          "Config file; defaults to `~/.tessild/tessild.toml`");

  help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->add_option("COMMAND", help_commands)->type_name("COMMAND");
}

// Keeps an option that was not given apart from one given an empty value, which becomes an empty
// path.
std::optional<std::filesystem::path> as_path(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return std::filesystem::path(*v);
}

// A level of the command and the name its usage line shows.
struct Level {
  const CLI::App* app;
  std::string name;
};

// The level a parse got to: the subcommand that was matched, if any.
Level deepest_level(const Declaration& d) {
  for (const CLI::App* sub : {d.service, d.detect_agents, d.inspect, d.help}) {
    if (sub->parsed()) return {sub, d.app.get_name() + " " + sub->get_name()};
  }
  return {&d.app, d.app.get_name()};
}

// Formatted directly: App::help would show a matched subcommand's screen.
std::string help_text(const Declaration& d, const CLI::App& level) {
  // Usage lines name the full command, such as `tessild inspect`; the top level is recognised by
  // its address and shows the program name alone.
  std::string name =
      &level == &d.app ? d.app.get_name() : d.app.get_name() + " " + level.get_name();
  return d.formatter->make_help(&level, name, CLI::AppFormatMode::Normal);
}

CommandLineExit refuse(const Declaration& d, const Level& level, std::string_view message) {
  // Trailing newlines are stripped so that the format below alone decides the blank lines around
  // the usage.
  std::string usage = d.formatter->make_usage(level.app, level.name);
  while (!usage.empty() && usage.back() == '\n') usage.pop_back();
  return {2, false,
          fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, usage)};
}

// `tessild help [COMMAND]...`: the help screen of the named level.
CommandLineExit help_screen(const Declaration& d) {
  // With no names the loop does not run and the top-level screen is shown. `help service` moves
  // down one level; `help service x` finds no subcommand under service and is refused with status
  // 2.
  const CLI::App* level = &d.app;
  for (const auto& name : d.help_commands) {
    const CLI::App* next = nullptr;
    // The empty filter lists all declared subcommands; without an argument CLI11 would give only
    // those matched in this parse.
    for (const CLI::App* sub : level->get_subcommands({})) {
      if (sub->get_name() == name) next = sub;
    }
    if (!next)
      return refuse(d, deepest_level(d), fmt::format("unrecognized subcommand '{}'", name));
    level = next;
  }
  return {0, true, help_text(d, *level)};
}

std::string program_name(std::span<const char* const> argv) {
  if (argv.empty() || !argv[0]) return std::string(kCommandName);
  std::string file = std::filesystem::path(argv[0]).filename().native();
  // A path ending in a slash has no file name, and the name goes into help and error texts, so
  // both cases fall back to the fixed one.
  if (file.empty() || !text::is_valid_utf8(file)) return std::string(kCommandName);
  return file;
}

}  // namespace

ParsedCommandLine parse_command_line(std::span<const char* const> argv) {
  Declaration d(program_name(argv));
  std::vector<const char*> all(argv.begin(), argv.end());
  // CLI11 takes the first element as the program's name, so there has to be one. The view covers a
  // string literal, so its data is null-terminated as an argument must be.
  if (all.empty()) all.push_back(kCommandName.data());
  // The order of the handlers matters: CLI11's help and version signals derive from ParseError,
  // which derives from std::exception. Caught later, a plain --help would end as an error with
  // status 2.
  try {
    d.app.parse(static_cast<int>(all.size()), all.data());
  } catch (const CLI::CallForHelp&) {
    return CommandLineExit{0, true, help_text(d, *deepest_level(d).app)};
  } catch (const CLI::CallForAllHelp&) {
    return CommandLineExit{0, true, help_text(d, *deepest_level(d).app)};
  } catch (const CLI::CallForVersion& version) {
    return CommandLineExit{0, true, std::string(version.what()) + "\n"};
  } catch (const CLI::ParseError& e) {
    return refuse(d, deepest_level(d), e.what());
  } catch (const std::exception& e) {
    // An exception from outside CLI11's parse errors is reported with the usage of the top level,
    // whichever subcommand was reached.
    return refuse(d, {&d.app, d.app.get_name()}, e.what());
  }

  if (d.help->parsed()) return help_screen(d);

  Args args;
  // The top-level values are copied whether or not a subcommand was matched.
  args.open_url = d.open_url;
  args.config = as_path(d.config);
  if (d.service->parsed()) {
    args.command =
        Service{as_path(d.service_config), d.service_agent, as_path(d.service_workspace)};
  } else if (d.inspect->parsed()) {
    args.command = Inspect{as_path(d.inspect_config)};
  } else if (d.detect_agents->parsed()) {
    args.command = DetectAgents{};
  }
  // Without a subcommand, command keeps the value that Args starts with.
  return args;
}

int finish_command_line(const CommandLineExit& exit) {
  if (!exit.to_stdout) {
    std::fwrite(exit.text.data(), 1, exit.text.size(), stderr);
    std::fflush(stderr);
    return exit.status;
  }
  // A failed write replaces the exit's own status: a help screen that could not be written ends
  // with the 1 from print_failure, not with 0.
  if (auto written = write_stdout(exit.text); !written) {
    return print_failure(fmt::format("{}: ", kCommandName),
                         fmt::format("could not write to standard output: {}",
                                     platform::os_error_text(written.error())));
  }
  return exit.status;
}

}  // namespace tessild::cli
