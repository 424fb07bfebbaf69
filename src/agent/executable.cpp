/*
 * Joins the program's environment lookup to the platform layer's path search. path_directories
 * gives a list that the caller can search many times, while resolve_command reads PATH itself on
 * each call.
 */
#include "agent/executable.hpp"

#include "config/env.hpp"
#include "platform/path_lookup.hpp"

namespace tessild::agent {

std::vector<std::filesystem::path> path_directories() {
  auto value = config::read_env("PATH");
  if (!value) return {};
  return platform::split_path_list(*value);
}

std::optional<std::filesystem::path> find_on_path(const std::vector<std::filesystem::path>& dirs,
                                                  std::string_view name) {
  return platform::find_on_path(dirs, name);
}

std::filesystem::path resolve_command(std::string_view name) {
  auto value = config::read_env("PATH");
  // Stays empty when PATH is unset; otherwise it borrows from value.
  std::optional<std::string_view> view;
  if (value) view = *value;
  return platform::resolve_command(name, view);
}

std::filesystem::path unwrap_npm_cmd_shim(const std::filesystem::path& path) {
  return platform::windows::unwrap_npm_cmd_shim(path);
}

}  // namespace tessild::agent
