#include "update/install_layout.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace tessild::update::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tessild-update-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

void TempDir::file(std::string_view rel, std::string_view content) const {
  fs::path p = path_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

void TempDir::dir(std::string_view rel) const {
  fs::create_directories(path_ / rel);
}

void TempDir::link(std::string_view rel, const fs::path& target) const {
  fs::path p = path_ / rel;
  fs::create_directories(p.parent_path());
  fs::create_symlink(target, p);
}

void TempDir::program(std::string_view rel, const fs::path& from) const {
  fs::path p = path_ / rel;
  fs::create_directories(p.parent_path());
  fs::copy_file(from, p, fs::copy_options::overwrite_existing);
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

std::set<std::string> TempDir::names(std::string_view rel) const {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(path_ / rel)) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

}  // namespace tessild::update::testing
