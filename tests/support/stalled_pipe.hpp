// A pipe whose reader has not read for a while: full from the start, so
// that nothing written to it is taken until the test reads.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "platform/process.hpp"

namespace tessild::test_support {

struct StalledPipe {
  platform::UniqueFd read_end, write_end;
  std::size_t filled = 0;  // filler bytes not read yet

  StalledPipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_end = platform::UniqueFd(fds[0]);
    write_end = platform::UniqueFd(fds[1]);
    const int flags = ::fcntl(fds[1], F_GETFL);
    ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    const std::string fill(4096, '.');
    for (ssize_t n; (n = ::write(fds[1], fill.data(), fill.size())) > 0;)
      filled += static_cast<std::size_t>(n);
    ::fcntl(fds[1], F_SETFL, flags);
  }

  // What comes next, in reads of at most `most` bytes, less any filler;
  // empty at the end.
  std::string read_some(std::size_t most) {
    std::string got;
    std::array<char, 65536> buf{};
    while (got.empty()) {
      const ssize_t n = ::read(read_end.get(), buf.data(), std::min(most, buf.size()));
      if (n <= 0) break;
      got.append(buf.data(), static_cast<std::size_t>(n));
      const std::size_t filler = std::min(filled, got.size());
      got.erase(0, filler);
      filled -= filler;
    }
    return got;
  }

  // Reads until `text` has come; gives what came after the filler.
  std::string read_until(const std::string& text) {
    std::string got;
    while (got.find(text) == std::string::npos) {
      const std::string some = read_some(65536);
      if (some.empty()) break;
      got += some;
    }
    return got;
  }
};

}  // namespace tessild::test_support
