// Temporary install layouts: a directory that goes away with the test, and
// files, directories and links placed in it by relative path.
#pragma once

#include <filesystem>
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

}  // namespace tessild::update::testing
