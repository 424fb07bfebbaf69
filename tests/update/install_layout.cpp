#include "update/install_layout.hpp"

#include <linux/capability.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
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
  fs::copy_file(from, p, fs::copy_options::overwrite_existing);
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

void TempDir::hard_link(std::string_view rel, const fs::path& target) const {
  fs::path p = path() / rel;
  fs::create_directories(p.parent_path());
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

namespace {

// Root passes over read-only bits only through these capabilities; without
// them it is held by the bits like any owner.
bool drop_permission_overrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    data[cap / 32].effective &= ~(1u << (cap % 32));
  }
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

ScopedNoPermissionOverrides::ScopedNoPermissionOverrides() {
  if (geteuid() != 0) {
    dropped_ = true;
    return;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return;
  saved_[0] = data[0].effective;
  saved_[1] = data[1].effective;
  dropped_ = drop_permission_overrides();
}

ScopedNoPermissionOverrides::~ScopedNoPermissionOverrides() {
  if (geteuid() != 0 || !dropped_) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return;
  data[0].effective = saved_[0];
  data[1].effective = saved_[1];
  syscall(SYS_capset, &header, data);
}

void run_without_permission_overrides(const std::function<void()>& fn) {
  if (geteuid() != 0) {
    fn();
    return;
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!drop_permission_overrides()) _exit(2);
    // Nothing may leave the child but its status: a throw would go on to
    // run the other tests in it.
    try {
      fn();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "threw: " << e.what();
    }
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "could not drop the capabilities";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failures above";
}

}  // namespace tessild::update::testing
