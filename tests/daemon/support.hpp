// Helpers for the daemon tests: the agent tests' runner and fakes, and the
// lines a fake agent recorded.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "agent/support.hpp"

namespace tessild::daemon::testing {

inline const std::string FAKE_AGENT = TESSILD_FAKE_AGENT;
inline const std::string FAKE_ACP_AGENT = TESSILD_FAKE_ACP_AGENT;

using agent::testing::run;
using fakes::TempDir;

inline std::vector<std::string> file_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tessild::daemon::testing
