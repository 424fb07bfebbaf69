// The program's command line: which face runs, and with which options.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace tessild::cli {

// `tessild service`.
struct Service {
  std::optional<std::filesystem::path> config;
  std::optional<std::string> agent;  // a preset id; checked by service mode
  std::optional<std::filesystem::path> workspace;
  bool operator==(const Service&) const = default;
};

// `tessild detect-agents`.
struct DetectAgents {
  bool operator==(const DetectAgents&) const = default;
};

// `tessild inspect`.
struct Inspect {
  std::optional<std::filesystem::path> config;
  bool operator==(const Inspect&) const = default;
};

using CliCommand = std::variant<Service, DetectAgents, Inspect>;

// The parsed command line. Options belong to the level that declares them:
// a `--config` before a subcommand is the control panel's, not the
// subcommand's.
struct Args {
  std::optional<std::string> open_url;
  std::optional<std::filesystem::path> config;
  std::optional<CliCommand> command;  // none: the control panel
  bool operator==(const Args&) const = default;
};

// What the process does instead of running a face: help and version go to
// standard output with status 0, a refused command line to standard error
// with status 2.
struct CommandLineExit {
  int status = 0;
  bool to_stdout = true;
  std::string text;  // ends with a line feed
};

using ParsedCommandLine = std::variant<Args, CommandLineExit>;

// Parses the process arguments, the program name first. The program name's
// file name names the program in usage lines; the version line always says
// "tessild".
ParsedCommandLine parse_command_line(std::span<const char* const> argv);

// Prints what a CommandLineExit holds on its stream and gives its status;
// help or version text that standard output did not take gives 1 and a
// line on standard error.
int finish_command_line(const CommandLineExit& exit);

}  // namespace tessild::cli
