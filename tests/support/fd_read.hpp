// Reading a child's pipes in the tests that start programs.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tessild::test_support {

// Appends what one read gives; false at the end of the stream or on an error.
inline bool read_some(int fd, std::string& into) {
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  into.append(buf, static_cast<std::size_t>(n));
  return true;
}

}  // namespace tessild::test_support
