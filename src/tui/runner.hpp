// The control panel from start to end: logging, the configuration's path
// and lock, the terminal, the Quickstart while the machine has no usable
// credentials, then the App's loop, and the terminal given back before
// anything is printed.
#pragma once

#include <filesystem>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/queue.hpp"
#include "base/report.hpp"
#include "tui/quickstart.hpp"
#include "tui/term/event.hpp"
#include "tui/term/terminal.hpp"

namespace tessild::tui {

// The exit status: 0 after a quit, 1 after a failure printed on standard
// error.
boost::asio::awaitable<int> run_control_panel(std::optional<std::filesystem::path> config_arg);

enum class QuickstartEnd { Proceed, Quit };

// The Quickstart's loop over `events` until the choice is written
// (Proceed) or the operator quits. While an adapter installs, a Ctrl+C
// kills npm and quits; other keys wait for after it, in order. A frame
// that cannot be drawn is "failed to draw Quickstart".
boost::asio::awaitable<Result<QuickstartEnd>> run_quickstart(
    term::Screen& screen, QuickstartState& state, async::Receiver<term::Event>& events,
    const std::filesystem::path& config_path, bool config_loaded, GuideOpener open_guide = {});

}  // namespace tessild::tui
