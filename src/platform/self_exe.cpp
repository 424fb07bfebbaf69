/*
 * Reads the /proc/self/exe link through the non-throwing overload; a failure or empty target gives
 * nothing.
 */
#include "platform/self_exe.hpp"

#include <system_error>

namespace tessild::platform {

std::optional<std::filesystem::path> self_exe_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace tessild::platform
