// The command name of the guard that stands between us and each child we
// start (see process.hpp), as `ps` shows it.
#pragma once

#include <string_view>

namespace tessild::platform {

inline constexpr std::string_view kGuardProcessName = "tessild-guard";

}  // namespace tessild::platform
