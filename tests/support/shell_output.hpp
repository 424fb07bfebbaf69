// What a shell command line writes on its standard output, for tests that
// drive command-line tools such as tmux.
#pragma once

#include <cstdio>
#include <string>

namespace tessild::test_support {

inline std::string shell_output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace tessild::test_support
