// The versions directory beside the launcher: one directory per installed
// release, named after its tag and holding that release's core. A release
// being staged lives in a directory named after its tag plus ".partial".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "update/release_version.hpp"

namespace tessild::update {

inline constexpr std::string_view kVersionsDirName = "versions";
inline constexpr std::string_view kStagingSuffix = ".partial";

struct InstalledCore {
  ReleaseVersion version;
  std::filesystem::path path;  // the core program inside its version directory
};

// The versions directory of a program file: for an installed core
// (versions/<tag>/<core>) the directory above its own, otherwise the
// "versions" directory beside it. Names compare exactly.
std::filesystem::path versions_dir(const std::filesystem::path& exe);

// Where the core of `tag` is staged before it is moved into place.
std::filesystem::path staged_core_path(const std::filesystem::path& dir, std::string_view tag);

// The installed core of the greatest version: an entry named as a version
// tag that holds a regular core file. Of two spellings of one version the
// one listed later wins. Nothing for a missing, unreadable or empty
// directory.
std::optional<InstalledCore> find_newest_installed_core(const std::filesystem::path& dir);

// Removes every entry named as a version other than `keep`, with all below
// it; symbolic links are removed, never followed. Staging directories, other
// names and other spellings of `keep` stay. Failures are only logged.
void prune_old_versions(const std::filesystem::path& dir, const ReleaseVersion& keep);

}  // namespace tessild::update
