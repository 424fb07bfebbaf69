// Which file to start for a program name, with PATH read afresh at each call
// through the program's environment lookup.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tessild::agent {

// The directories of PATH, in order; empty when PATH is not set.
std::vector<std::filesystem::path> path_directories();

// The first PATH directory holding an executable file of this name.
std::optional<std::filesystem::path> find_on_path(const std::vector<std::filesystem::path>& dirs,
                                                  std::string_view name);

// The path to start: the PATH hit for a name without '/', else the name.
std::filesystem::path resolve_command(std::string_view name);

// The script an npm .cmd launcher runs, or the path unchanged; Linux
// launchers are scripts themselves, so only a .cmd file is unwrapped.
std::filesystem::path unwrap_npm_cmd_shim(const std::filesystem::path& path);

}  // namespace tessild::agent
