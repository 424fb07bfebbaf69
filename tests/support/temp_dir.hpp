// A fresh temporary directory for one test, removed again at its end.
#pragma once

#include <filesystem>
#include <string_view>

namespace tessild::test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Canonical, so it compares equal to paths the program resolves itself.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

}  // namespace tessild::test_support
