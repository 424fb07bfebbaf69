// The control panel's one event loop: start-up, then turns of one frame and
// one event or tick each, until the operator quits or the input ends.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/async/clock.hpp"
#include "base/async/queue.hpp"
#include "base/report.hpp"
#include "tui/app.hpp"
#include "tui/term/event.hpp"
#include "tui/term/terminal.hpp"
#include "update/checker.hpp"

namespace tessild::tui {

inline constexpr std::chrono::milliseconds kTickPeriod{120};

struct LoopOptions {
  // The ticks' clock; the runner passes the App's.
  async::ClockRef clock;
  // Starts the update checker from the `auto` setting; the real one when
  // unset.
  std::function<std::optional<update::UpdateChecker>(bool)> start_update_checker;
};

// One tick's work: the spinner, the pairing poll, the installation's end,
// the idle refresh and the update notice.
boost::asio::awaitable<void> handle_tick(App& app, std::optional<update::UpdateChecker>& checker);

// Runs until q or Ctrl+C (the serving core then stopped) or the end of
// `events` (the core left running in the App). A frame that cannot be drawn
// ends it with "failed to draw the terminal UI".
boost::asio::awaitable<Status> run_app_loop(term::Screen& screen, App& app,
                                            async::Receiver<term::Event>& events, bool pair_now,
                                            LoopOptions options);

}  // namespace tessild::tui
