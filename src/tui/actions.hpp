// The effects that put a change into force or reach the clipboard: the
// event loop runs them on its task, and they report on the App's status
// line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/report.hpp"
#include "tui/app.hpp"

namespace tessild::tui {

// The status line after a copy of `text` to the clipboard.
inline constexpr std::string_view kCopyFailed =
    "could not access the system clipboard; select the code to copy it";

}  // namespace tessild::tui
