// Temporary install layouts: a directory that goes away with the test, and
// files, directories and links placed in it by relative path.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace tessild::update::testing {

class TempDir : public test_support::TempDir {
 public:
  // Creates the parents as needed.
  void file(std::string_view rel, std::string_view content = "x") const;
  void dir(std::string_view rel) const;
  void link(std::string_view rel, const std::filesystem::path& target) const;
  // Copies an executable to rel.
  void program(std::string_view rel, const std::filesystem::path& from) const;
  // A second name for a file: a hard link, or a copy where the file system
  // cannot link across.
  void hard_link(std::string_view rel, const std::filesystem::path& target) const;

  // The names directly inside rel.
  std::set<std::string> names(std::string_view rel) const;
};

// A whole file; "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Runs fn where read-only bits hold: as it is for an ordinary user; for
// root in a child that has dropped the capabilities that pass over them
// (so this program keeps its own). Failures inside count for the test.
void run_without_permission_overrides(const std::function<void()>& fn);

// Drops, for the calling thread only, the capabilities by which root passes
// over read-only bits, and raises them again at the end of the scope.
class ScopedNoPermissionOverrides {
 public:
  ScopedNoPermissionOverrides();
  ~ScopedNoPermissionOverrides();
  ScopedNoPermissionOverrides(const ScopedNoPermissionOverrides&) = delete;
  ScopedNoPermissionOverrides& operator=(const ScopedNoPermissionOverrides&) = delete;
  bool dropped() const { return dropped_; }

 private:
  bool dropped_ = false;
  unsigned saved_[2] = {0, 0};
};

}  // namespace tessild::update::testing
