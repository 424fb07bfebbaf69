// Finding a program on PATH. The Linux form is the POSIX one; the steps only
// a Windows backend takes (extension candidates, quoted PATH entries, npm's
// .cmd launcher shims) are pure functions beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessild::platform {

// The operating system's name as the agents are told it.
inline constexpr std::string_view kOsName = "linux";

// Splits a PATH value at ':'. Entries keep their order and text; an empty
// entry stays, as an empty path (the current directory).
std::vector<std::filesystem::path> split_path_list(std::string_view value);

// The first directory, in order, that holds an executable regular file of
// this name (links followed; a directory or an unreadable entry is a miss).
// An empty directory means the current one and gives "./name".
std::optional<std::filesystem::path> find_on_path(const std::vector<std::filesystem::path>& dirs,
                                                  std::string_view name);

// Where a helper program that the daemon starts for itself (the browser
// opener, the clipboard commands, hostname) is found: on PATH, but never
// through the current directory, so empty and relative entries are passed
// over; with PATH unset, on the system's default path.
std::optional<std::filesystem::path> find_helper_program(std::string_view name);
// The same lookup in a PATH value given by the caller; nothing stands for an
// unset PATH.
std::optional<std::filesystem::path> find_helper_program(
    std::string_view name, std::optional<std::string_view> path_value);

// The path to start for a command: a name without '/' is looked up in the
// PATH value given; a name with '/' is used as given, as is a name that is
// not found.
std::filesystem::path resolve_command(std::string_view name,
                                      std::optional<std::string_view> path_value);

namespace windows {

// The extensions tried after an extension-less name, in order.
inline constexpr std::string_view kCandidateExtensions[] = {"exe", "cmd", "bat", "com"};

// A name with an extension is its only candidate; otherwise the name with
// each candidate extension.
std::vector<std::string> candidate_names(std::string_view name);

// Splits at ';', a stretch between double quotes taken literally without its
// quotes; empty entries stay.
std::vector<std::string> split_path_list(std::string_view value);

// The script an npm .cmd shim runs: the text after the last `"%dp0%\` up to
// the next double quote, split at backslashes and appended to the shim's
// directory. Nothing when the marker is missing.
std::optional<std::filesystem::path> npm_cmd_shim_target(const std::filesystem::path& shim_dir,
                                                         std::string_view text);

// For a path with the extension "cmd" (any case), the script the shim runs;
// the path unchanged when it is no shim, cannot be read, is not UTF-8 or
// has no parent directory.
std::filesystem::path unwrap_npm_cmd_shim(const std::filesystem::path& path);

}  // namespace windows

}  // namespace tessild::platform
