#pragma once

#include <cstddef>
#include <fstream>
#include <string>

// kB from a "Name:   123 kB" line of /proc/self/status.
inline std::size_t status_kib(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(name)) return std::stoul(line.substr(line.find(':') + 1));
  return 0;
}
