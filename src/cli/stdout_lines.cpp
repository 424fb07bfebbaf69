#include "cli/stdout_lines.hpp"

#include <cstdio>
#include <mutex>

#include "platform/process.hpp"

namespace tessild::cli {

void write_stdout(std::string_view text) {
  static std::once_flag sigpipe_once;
  std::call_once(sigpipe_once, [] { platform::ignore_sigpipe(); });
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // A failed write leaves the stream's error flag set; clear it so a later
  // write is tried afresh.
  std::clearerr(stdout);
}

}  // namespace tessild::cli
