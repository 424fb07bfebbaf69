// The control panel's one event loop: start-up, then turns of one frame and
// one event or tick each, until the operator quits or the input ends. It is
// the one place that runs the effects the updates return and hands what
// they end with (a service's answer, a refresh, a copy, an installation)
// back to the update that asked. One rule orders the keys: while a request
// to the service or a restart of the serving core is under way, the keys
// that come wait, in order, and act once its outcome has been applied.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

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

// Runs the effects in order, each to its end or, for the work that runs on
// (a request, a refresh, a copy, an installation), to its start.
boost::asio::awaitable<void> run_effects(App& app, Effects effects);

// Performs the pending browser action and shows its outcome.
void show_browser_action(App& app);

// The events taken from the terminal and not handled yet, oldest first.
// Handled in order as one batch before one frame (see EventBatch): each
// key's effects run before the next key, and the pending page opens after
// each event that is not typed into an input. Handling stops once the App
// should quit, and pauses while keys wait for a request (App::keys_wait):
// the rest stays in `waiting`, each key told to the App, for after the
// answer.
boost::asio::awaitable<void> handle_events(App& app, std::vector<term::Event>& waiting);

// Events that came while keys wait: each key told to the App, then kept.
void events_wait(App& app, std::vector<term::Event>& waiting, std::vector<term::Event> came);

// The work the effects start, with the App told that it did.
// The request starts unless one is under way.
bool begin_service_request(App& app, ServiceRequest request);
// A refresh starts unless one is under way or there is nothing to ask.
void begin_dashboard_refresh(App& app);
// A copy for the pairing popup starts unless one is under way.
bool begin_clipboard_copy(App& app, std::string text);
// Starts the restart of the core after a save, beside the loop: the keys
// wait for it as for a request.
void begin_serving_restart(App& app);
// Stops the App's core, if any, and starts a new one when paired; whether
// one was started.
boost::asio::awaitable<bool> restart_app_serving(App& app);

// The request that has ended, its outcome handed to the update that asked
// (nothing while it runs), then the keys that waited for the answer act;
// the page the answer would open is opened only if they leave its popup
// open.
boost::asio::awaitable<void> complete_service_request(App& app, std::vector<term::Event>& waiting);
// A restart has ended: its core goes into the App and its outcome to the
// status line, then the keys that waited act.
boost::asio::awaitable<void> complete_serving_restart(App& app);
boost::asio::awaitable<void> complete_serving_restart(App& app, std::vector<term::Event>& waiting);
boost::asio::awaitable<void> complete_dashboard_refresh(App& app);
boost::asio::awaitable<void> complete_clipboard_copy(App& app);
boost::asio::awaitable<void> complete_installation(App& app);
boost::asio::awaitable<void> complete_lock_watch(App& app);

// One tick's work: the work that has ended, the keys that waited for it,
// then the spinner, the pairing poll, the idle refresh and the update
// notice.
boost::asio::awaitable<void> handle_tick(App& app, std::optional<update::UpdateChecker>& checker,
                                         std::vector<term::Event>& waiting);

// Runs until q or Ctrl+C (the serving core then stopped) or the end of
// `events` (the core left running in the App). A frame that cannot be drawn
// ends it with "failed to draw the terminal UI".
boost::asio::awaitable<Status> run_app_loop(term::Screen& screen, App& app,
                                            async::Receiver<term::Event>& events, bool pair_now,
                                            LoopOptions options);

}  // namespace tessild::tui
