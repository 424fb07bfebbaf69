#include "cli/stdout_lines.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/process.hpp"

namespace tessild::cli {

std::expected<void, std::error_code> write_stdout(std::string_view text) {
  static std::once_flag sigpipe_once;
  std::call_once(sigpipe_once, [] { platform::ignore_sigpipe(); });
  static std::mutex lock;
  std::lock_guard guard(lock);
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  // A failed write leaves the stream's error flag set; clear it so a later
  // write is tried afresh.
  std::clearerr(stdout);
  if (written && flushed) return {};
  return std::unexpected(std::error_code(error != 0 ? error : EIO, std::generic_category()));
}

}  // namespace tessild::cli
