// Looking at processes the fakes started, and scratch directories, for the
// tests that start real processes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessild::fakes {

// A zombie waiting for whoever adopted it counts as dead. Read with plain
// calls: a stream throws when the process goes while it reads.
inline bool alive(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return false;
  std::string_view text(buf, static_cast<std::size_t>(n));
  auto close = text.rfind(')');
  return close != std::string_view::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

inline bool dies_soon(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The pids still alive once `limit` has passed, or as soon as none is; a
// pid not found (0) counts as alive.
inline std::vector<pid_t> alive_after(const std::vector<pid_t>& pids,
                                      std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<pid_t> left;
    for (pid_t pid : pids)
      if (pid <= 0 || alive(pid)) left.push_back(pid);
    if (left.empty() || std::chrono::steady_clock::now() >= until) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The pid a process writes to the file, once it is there; 0 after 5 s.
inline pid_t read_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// The pids in the files of `dir` whose names start with `prefix`.
inline std::vector<pid_t> pids_in(const std::filesystem::path& dir, std::string_view prefix) {
  std::vector<pid_t> out;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(read_pid(e.path()));
  return out;
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/tessild-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // A file with the text, made executable unless told otherwise.
  std::filesystem::path file(const std::string& rel, const std::string& text = "",
                             bool executable = true) const {
    auto p = path / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
    ::chmod(p.c_str(), executable ? 0755 : 0644);
    return p;
  }
  std::filesystem::path link(const std::string& rel, const std::filesystem::path& target) const {
    auto p = path / rel;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    return p;
  }
};

}  // namespace tessild::fakes
