// Fixtures shared by the configuration tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace tessild::config::test {

// A fresh directory removed again at the end of the test.
class TempDir {
 public:
  TempDir() {
    // Not const, because mkdtemp writes the chosen name over the six X's, which must end the
    // pattern.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tessild-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

using test_support::ScopedEnv;

// Replaces an existing file. Binary mode keeps `\r\n` and `\n` as given, and the temporary stream
// is closed before the function returns, so a load can follow at once.
inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tessild::config::test
