// The control panel's one event loop: start-up, then turns of one frame and
// one event or tick each, until the operator quits or the input ends. It is
// the one place that runs the effects the updates return and hands what
// they end with (a service's answer, a refresh, a copy, an installation)
// back to the update that asked.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "base/async/clock.hpp"
#include "base/async/queue.hpp"
#include "base/report.hpp"
#include "tui/app.hpp"
#include "tui/effect.hpp"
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

// Runs the effects in order, each to its end, with what each ends with
// applied before the next.
boost::asio::awaitable<void> run_effects(App& app, Effects effects);

// Saves the form and puts the configuration into force (App::save_config).
boost::asio::awaitable<void> save_and_apply_config(App& app);

// Performs the pending browser action and shows its outcome.
void show_browser_action(App& app);

// The events that were waiting, handled as one batch before one frame (see
// EventBatch): each key's effects run before the next key, and the pending
// page opens after each event that is not typed into an input. Handling
// stops once the App should quit.
boost::asio::awaitable<void> handle_events(App& app, std::span<const term::Event> events);

// One terminal event as a batch of one. Other events than keys, pastes and
// text only cause the redraw.
boost::asio::awaitable<void> handle_event(App& app, const term::Event& event);

// Applies the answer of a request that has ended; nothing otherwise.
boost::asio::awaitable<void> complete_service_request(App& app);

// Waits for the request under way to end, then applies its answer.
boost::asio::awaitable<void> settle_service_request(App& app);

// Once the install task has ended: the agent applied, or why not.
boost::asio::awaitable<void> complete_installation(App& app);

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
