#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

// kB from a "Name:   123 kB" line of /proc/self/status.
inline std::size_t status_kib(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(name)) return std::stoul(line.substr(line.find(':') + 1));
  return 0;
}

// kB from a "Name:   123 kB" line of a file under /proc/<pid>, such as
// "status" or "smaps_rollup".
inline std::size_t proc_kib(int pid, const char* file, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(name)) return std::stoul(line.substr(line.find(':') + 1));
  return 0;
}
