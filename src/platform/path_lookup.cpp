/*
 * Turns a command name into a file to start by walking the directories of a PATH value. The POSIX
 * functions split the value and test each candidate with stat and access; find_helper_program
 * drops non-absolute entries first, while resolve_command keeps them and falls back to the name
 * itself. The functions in the windows namespace handle strings and paths, and of these only
 * unwrap_npm_cmd_shim reads a file.
 */
#include "platform/path_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/text.hpp"

namespace tessild::platform {

std::vector<std::filesystem::path> split_path_list(std::string_view value) {
  std::vector<std::filesystem::path> dirs;
  std::size_t start = 0;
  for (;;) {
    auto colon = value.find(':', start);
    // Passing npos as the length takes the rest of the value. "/bin::/usr/bin" gives "/bin", ""
    // and "/usr/bin"; an empty value gives one empty entry.
    dirs.emplace_back(value.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return dirs;
}

namespace {

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // The type test is needed because a directory with search permission also passes X_OK.
  return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(const std::vector<std::filesystem::path>& dirs,
                                                  std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (const auto& dir : dirs) {
    auto candidate = (dir.empty() ? std::filesystem::path(".") : dir) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_helper_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  return find_helper_program(name, path ? std::optional<std::string_view>(path) : std::nullopt);
}

std::optional<std::filesystem::path> find_helper_program(
    std::string_view name, std::optional<std::string_view> path_value) {
  std::string value;
  if (path_value) {
    value = *path_value;
  } else {
    // The first confstr call returns the size needed including the NUL, or 0 when there is no
    // value, in which case the second call is skipped.
    value.resize(::confstr(_CS_PATH, nullptr, 0));
    if (!value.empty()) ::confstr(_CS_PATH, value.data(), value.size());
    value = value.c_str();  // without the terminating NUL
  }
  std::vector<std::filesystem::path> dirs = split_path_list(value);
  // An empty path is not absolute either, so this also removes the entries that stand for the
  // current directory.
  std::erase_if(dirs, [](const std::filesystem::path& dir) { return !dir.is_absolute(); });
  return find_on_path(dirs, name);
}

std::filesystem::path resolve_command(std::string_view name,
                                      std::optional<std::string_view> path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos || !path_value) {
    return std::filesystem::path(name);
  }
  if (auto hit = find_on_path(split_path_list(*path_value), name)) return *hit;
  return std::filesystem::path(name);
}

namespace windows {
namespace {

// The extension of a file name: the text after its last '.', unless that
// '.' is the first character.
std::string_view extension(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return file_name.substr(dot + 1);
}

}  // namespace

std::vector<std::string> candidate_names(std::string_view name) {
  if (!extension(name).empty()) return {std::string(name)};
  std::vector<std::string> out;
  for (auto ext : kCandidateExtensions) out.push_back(std::string(name) + "." + std::string(ext));
  return out;
}

std::vector<std::string> split_path_list(std::string_view value) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (char c : value) {
    if (c == '"') {
      // The quote toggles the mode and is dropped: a;"b;c" gives the entries a and b;c. An
      // unclosed quote makes the rest a single entry.
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before it is used again.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  out.push_back(std::move(current));
  return out;
}

std::optional<std::filesystem::path> npm_cmd_shim_target(const std::filesystem::path& shim_dir,
                                                         std::string_view text) {
  constexpr std::string_view marker = "\"%dp0%\\";
  auto at = text.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(at + marker.size());
  // Without a closing quote, find returns npos and the whole remainder is kept.
  rest = rest.substr(0, rest.find('"'));
  auto target = shim_dir;
  std::size_t start = 0;
  for (;;) {
    auto slash = rest.find('\\', start);
    auto piece = rest.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // Empty pieces from doubled backslashes are skipped; lib\\cli.js becomes lib/cli.js under the
    // shim's directory.
    if (!piece.empty()) target /= std::string(piece);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return target;
}

std::filesystem::path unwrap_npm_cmd_shim(const std::filesystem::path& path) {
  // The view returned by extension points into the temporary filename, so it must be used within
  // this expression.
  if (!text::equals_ignoring_ascii_case(extension(path.filename().native()), "cmd")) return path;
  if (!path.has_parent_path()) return path;
  std::ifstream in(path, std::ios::binary);
  if (!in) return path;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return path;
  auto content = std::move(text).str();
  if (!text::is_valid_utf8(content)) return path;
  return npm_cmd_shim_target(path.parent_path(), content).value_or(path);
}

}  // namespace windows
}  // namespace tessild::platform
