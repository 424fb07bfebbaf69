#include "update/versions.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "platform/self_exe.hpp"

namespace tessild::update {
namespace fs = std::filesystem;
namespace {

// The entries of a directory with the versions their names spell; entries
// that cannot be read are left out.
std::vector<std::pair<ReleaseVersion, fs::path>> versioned_entries(const fs::path& dir) {
  std::vector<std::pair<ReleaseVersion, fs::path>> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (auto version = parse_version_tag(path.filename().native())) {
      entries.emplace_back(*version, path);
    }
  }
  return entries;
}

}  // namespace

fs::path versions_dir(const fs::path& exe) {
  fs::path parent = exe.parent_path();
  if (exe.filename() == platform::kCoreFileName && parent.has_filename()) {
    fs::path grandparent = parent.parent_path();
    if (grandparent.filename() == kVersionsDirName) return grandparent;
  }
  if (parent.empty()) parent = ".";
  return parent / kVersionsDirName;
}

fs::path staged_core_path(const fs::path& dir, std::string_view tag) {
  std::string staging(tag);
  staging += kStagingSuffix;
  return dir / staging / platform::kCoreFileName;
}

std::optional<InstalledCore> find_newest_installed_core(const fs::path& dir) {
  std::optional<InstalledCore> newest;
  for (auto& [version, entry] : versioned_entries(dir)) {
    fs::path core = entry / platform::kCoreFileName;
    std::error_code ec;
    if (!fs::is_regular_file(core, ec)) continue;
    // ">=" so that, of two spellings of one version, the later one wins.
    if (!newest || version >= newest->version) newest = InstalledCore{version, std::move(core)};
  }
  return newest;
}

void prune_old_versions(const fs::path& dir, const ReleaseVersion& keep) {
  // Listed in full first: removing while the listing is open may skip entries.
  for (auto& [version, entry] : versioned_entries(dir)) {
    if (version == keep) continue;
    std::error_code ec;
    fs::remove_all(entry, ec);
    if (ec) {
      log::debug(kUpdateVersionsLogTarget, "could not prune an old tessild version",
                 {{"error", ec.message()}, {"folder", entry.string()}});
    }
  }
}

}  // namespace tessild::update
