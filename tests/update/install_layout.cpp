/*
 * Builds small directory trees under a temporary root for tests. Each placing call joins a
 * relative path to that root and makes the missing parents first, so a test need not prepare
 * directories. A hard link that fails becomes a program copy, and a listing shows what a run left
 * behind.
 */
#include "update/install_layout.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace tessild::update::testing {
namespace fs = std::filesystem;

void TempDir::file(std::string_view rel, std::string_view content) const {
  fs::path p = path() / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

void TempDir::dir(std::string_view rel) const {
  fs::create_directories(path() / rel);
}

void TempDir::link(std::string_view rel, const fs::path& target) const {
  fs::path p = path() / rel;
  fs::create_directories(p.parent_path());
  fs::create_symlink(target, p);
}

void TempDir::program(std::string_view rel, const fs::path& from) const {
  fs::path p = path() / rel;
  fs::create_directories(p.parent_path());
  // Overwriting lets a test place a program at the same path twice.
  fs::copy_file(from, p, fs::copy_options::overwrite_existing);
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

void TempDir::hard_link(std::string_view rel, const fs::path& target) const {
  fs::path p = path() / rel;
  fs::create_directories(p.parent_path());
  // With an error code the failed link does not throw, and whatever the cause, the copy follows.
  std::error_code ec;
  fs::create_hard_link(target, p, ec);
  if (ec) program(rel, target);
}

std::set<std::string> TempDir::names(std::string_view rel) const {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(path() / rel)) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

}  // namespace tessild::update::testing
