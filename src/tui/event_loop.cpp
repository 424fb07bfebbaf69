#include "tui/event_loop.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/async/interval.hpp"
#include "base/async/select.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/text.hpp"
#include "config/instance_lock.hpp"
#include "platform/clipboard.hpp"
#include "tui/agent_choice.hpp"
#include "tui/browser.hpp"
#include "tui/dashboard.hpp"
#include "tui/draw/app_screen.hpp"
#include "tui/event_batch.hpp"
#include "tui/pairing.hpp"
#include "tui/removal.hpp"
#include "tui/service_request.hpp"
#include "tui/term/input.hpp"
#include "tui/unfinished.hpp"
#include "tui/update.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

namespace {

using term::is_quit_signal;

asio::awaitable<void> stop_serving(App& app) {
  auto held = app.take_daemon();
  if (!held) co_return;
  co_await daemon::stop_daemon(std::move(*held));
}

asio::awaitable<void> run_effect(App& app, Effect effect) {
  if (auto* send = std::get_if<effect::SendRequest>(&effect)) {
    begin_service_request(app, std::move(send->request));
  } else if (std::holds_alternative<effect::RefreshDashboard>(effect)) {
    begin_dashboard_refresh(app);
  } else if (auto* copy = std::get_if<effect::CopyToClipboard>(&effect)) {
    begin_clipboard_copy(app, std::move(copy->text));
  } else if (std::holds_alternative<effect::ApplyConfig>(effect)) {
    // One restart at a time: the keys wait for it, but an installation's
    // end may save while one runs.
    co_await app.until_restart_ended();
    auto earlier = complete_serving_restart(app);
    co_await std::move(earlier);
    begin_serving_restart(app);
  } else if (std::holds_alternative<effect::StartServing>(effect)) {
    co_await restart_app_serving(app);
  } else if (std::holds_alternative<effect::ServePairing>(effect)) {
    co_await restart_app_serving(app);
    auto served = run_effects(app, pairing_served(app));
    co_await std::move(served);
  } else if (std::holds_alternative<effect::StopForRemoval>(effect)) {
    co_await stop_serving(app);
    clear_removed_harness(app);
  } else if (std::holds_alternative<effect::StopServing>(effect)) {
    co_await stop_serving(app);
  } else if (auto* install = std::get_if<effect::InstallAdapter>(&effect)) {
    auto task = agent::npm_install_task(app.env.executor, *install->agent.npm_adapter);
    app.installation_started(std::move(install->agent), InstallTask(std::move(task)));
  }
}

// The events of `events` from `next` on, led by what is left of a typed
// text when `typed_chars` of the event before `next` have been read as
// keys.
std::vector<term::Event> rest_of(std::span<const term::Event> events, std::size_t next,
                                 std::size_t typed_chars) {
  std::vector<term::Event> rest;
  if (typed_chars > 0 && next > 0) {
    const auto& text = std::get<term::Typed>(events[next - 1]).text;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < typed_chars && pos < text.size(); ++i)
      text::next_char_lossy(text, pos);
    if (pos < text.size()) rest.emplace_back(term::Typed{text.substr(pos)});
  }
  rest.insert(rest.end(), events.begin() + static_cast<std::ptrdiff_t>(next), events.end());
  return rest;
}

}  // namespace

asio::awaitable<void> run_effects(App& app, Effects effects) {
  for (Effect& effect : effects) {
    // Named first: g++ 12 destroys temporaries inside a co_await twice.
    auto ran = run_effect(app, std::move(effect));
    co_await std::move(ran);
  }
}

void show_browser_action(App& app) {
  auto shown = run_browser_action(app);
  if (!shown) return;
  if (shown->is_error) {
    app.set_status_error(std::move(shown->text));
  } else {
    app.set_status(std::move(shown->text));
  }
}

namespace {

// A Ctrl+C waits for the request: the note is written now, since a second
// quit signal ends the process at once (platform/tty.hpp), and it goes
// again if the request ends first.
void note_waiting_interrupt(App& app) {
  if (!app.interrupt_waits() || app.unfinished_noted) return;
  note_unfinished_request(app.config_path, *app.request_under_way());
  app.unfinished_noted = true;
}

}  // namespace

void events_wait(App& app, std::vector<term::Event>& waiting, std::vector<term::Event> came) {
  for (const auto& event : came) {
    if (is_quit_signal(event)) {
      app.quit_signalled();
      return;
    }
    if (const auto* key = std::get_if<term::KeyEvent>(&event)) app.key_waits(*key);
    // Keys typed quickly come as one text: "yq" after the prompt.
    if (const auto* typed = std::get_if<term::Typed>(&event);
        typed && typed->text.find('q') != std::string::npos)
      app.key_waits(term::KeyEvent{term::KeyCode::character(U'q')});
  }
  note_waiting_interrupt(app);
  waiting.insert(waiting.end(), std::make_move_iterator(came.begin()),
                 std::make_move_iterator(came.end()));
}

asio::awaitable<void> handle_events(App& app, std::vector<term::Event>& waiting) {
  // Told to the App as they came.
  if (waiting.empty() || app.keys_wait()) co_return;
  if (std::ranges::any_of(waiting, is_quit_signal)) {
    app.quit_signalled();
    waiting.clear();
    co_return;
  }
  EventBatch batch(waiting);
  if (batch.interrupted()) {
    app.interrupted();
    waiting.clear();
    co_return;
  }
  // How many characters of the typed text under way were read as keys.
  std::size_t typed_chars = 0;
  std::size_t typed_event = 0;
  while (!app.should_quit) {
    if (app.keys_wait()) {
      auto rest =
          rest_of(waiting, batch.consumed(), typed_event == batch.consumed() ? typed_chars : 0);
      waiting.clear();
      events_wait(app, waiting, std::move(rest));
      co_return;
    }
    auto step = batch.next(app.open_text_input() != nullptr);
    if (!step) break;
    const std::size_t taken = batch.consumed();
    if (step->kind == BatchStep::Kind::Key &&
        std::holds_alternative<term::Typed>(waiting[taken - 1])) {
      typed_chars = typed_event == taken ? typed_chars + 1 : 1;
      typed_event = taken;
    }
    if (step->kind == BatchStep::Kind::Text || step->kind == BatchStep::Kind::Paste)
      app.text_entered(step->text);
    if (step->kind == BatchStep::Kind::Notice) app.set_status(std::string(step->text));
    if (step->kind == BatchStep::Kind::Key) {
      // Named first: g++ 12 destroys an argument inside a co_await twice.
      auto ran = run_effects(app, handle_key(app, step->key));
      co_await std::move(ran);
    }
    // Each event that is not typed into an input ends with the pending page.
    if (step->kind != BatchStep::Kind::Text) show_browser_action(app);
  }
  waiting.clear();
}

bool begin_service_request(App& app, ServiceRequest request) {
  if (app.service_request_pending()) return false;
  const ServiceRequestKind kind = kind_of(request);
  ServiceContext context{app.env.clock, app.dashboard_client, pairing_client_options(app)};
  app.request_started(RequestUnderWay{
      kind, async::spawn(app.env.executor,
                         send_service_request(std::move(context), std::move(request)))});
  return true;
}

asio::awaitable<void> complete_service_request(App& app, std::vector<term::Event>& waiting) {
  auto done = app.take_finished_request();
  if (!done) co_return;
  if (std::exchange(app.unfinished_noted, false)) forget_unfinished_request(app.config_path);
  auto joined = co_await done->task.join();
  ServiceAnswer answer =
      joined
          ? std::move(*joined)
          : failed_answer(done->kind,
                          Report(fmt::format("the request was lost: {}", joined.error().what())));
  auto applied = run_effects(app, request_finished(app, done->kind, std::move(answer)));
  co_await std::move(applied);
  if (waiting.empty()) {
    show_browser_action(app);
    co_return;
  }
  // The keys that waited act first: a page they close the popup or quit
  // before was never meant to be opened.
  auto page = app.take_browser_action();
  app.keys_waited_for = done->kind;
  co_await handle_events(app, waiting);
  app.keys_waited_for.reset();
  if (page && !app.should_quit && std::holds_alternative<app_mode::Pairing>(app.mode) &&
      !app.browser_action)
    app.browser_action = std::move(page);
  show_browser_action(app);
}

void begin_dashboard_refresh(App& app) {
  if (app.dashboard_refresh_pending()) return;
  auto query = app.dashboard_refresh_began();
  if (!query) return;
  app.dashboard_refresh_started(DashboardRefresh{
      app.config().tessil, app.credentials(), query->lookup_began,
      async::spawn(app.env.executor,
                   ask_for_dashboard(std::move(query->client), std::move(query->lookup_program),
                                     app.env.path, app.clock()))});
}

asio::awaitable<void> complete_dashboard_refresh(App& app) {
  auto done = app.take_finished_refresh();
  if (!done) co_return;
  auto joined = co_await done->task.join();
  if (!joined) {
    log::warn(kTuiAppLogTarget, "the dashboard refresh was lost",
              {{"error", std::string(joined.error().what())}});
    co_return;
  }
  app.dashboard_refreshed(*done, std::move(*joined));
}

bool begin_clipboard_copy(App& app, std::string text) {
  if (app.clipboard_copy_pending()) return false;
  // Named first: g++ 12 destroys an aggregate argument inside a co_await
  // twice.
  auto copying = platform::copy_with_clipboard_commands(text, app.env.clipboard, app.clock());
  app.copy_started(
      ClipboardCopy{std::move(text), async::spawn(app.env.executor, std::move(copying))});
  return true;
}

asio::awaitable<void> complete_clipboard_copy(App& app) {
  auto done = app.take_finished_copy();
  if (!done) co_return;
  auto copied = co_await done->task.join();
  app.clipboard_copied(done->text, copied && *copied);
}

asio::awaitable<bool> restart_app_serving(App& app) {
  daemon::ServingState next = app.serving_restarting();
  // Named first: g++ 12 destroys temporaries inside a co_await twice.
  auto restarted =
      daemon::restart_serving(app.env.executor, next, app.env.serving_options_in_force());
  const bool started = co_await std::move(restarted);
  app.serving_restarted(std::move(next.daemon));
  co_return started;
}

namespace {

asio::awaitable<bool> restart_core(asio::any_io_executor ex,
                                   std::shared_ptr<daemon::ServingState> next,
                                   daemon::ServingOptions options) {
  auto restarted = daemon::restart_serving(ex, *next, std::move(options));
  co_return co_await std::move(restarted);
}

// The core the restart left, if any, goes into the App; one that started
// after the lock was lost is stopped, since another process serves now.
asio::awaitable<Result<bool>> join_restart(App& app, RestartUnderWay done) {
  auto joined = co_await done.task.join();
  auto core = std::exchange(done.next->daemon, std::nullopt);
  bool started = joined && *joined;
  if (core && app.lock_lost()) {
    co_await daemon::stop_daemon(std::move(*core));
    core.reset();
    started = false;
  }
  app.serving_restarted(std::move(core));
  if (!joined)
    co_return std::unexpected(
        Report(fmt::format("the restart was lost: {}", joined.error().what())));
  co_return started;
}

// The panel leaves at once: a restart under way is cut where it stands,
// in the old core's stop (whose tasks end with its handle) before any new
// core starts; one that has started its core already has it stopped.
asio::awaitable<void> stop_serving_restart(App& app) {
  auto held = app.take_restart_to_stop();
  if (!held) co_return;
  held->task.abort();
  (void)co_await held->task.join();
  if (auto core = std::exchange(held->next->daemon, std::nullopt))
    co_await daemon::stop_daemon(std::move(*core));
}

}  // namespace

void begin_serving_restart(App& app) {
  auto next = std::make_shared<daemon::ServingState>(app.serving_restarting());
  auto restarting = restart_core(app.env.executor, next, app.env.serving_options_in_force());
  app.restart_started(
      RestartUnderWay{std::move(next), async::spawn(app.env.executor, std::move(restarting))});
}

asio::awaitable<void> complete_serving_restart(App& app) {
  std::vector<term::Event> none;
  co_await complete_serving_restart(app, none);
}

asio::awaitable<void> complete_serving_restart(App& app, std::vector<term::Event>& waiting) {
  auto done = app.take_finished_restart();
  if (!done) co_return;
  auto joining = join_restart(app, std::move(*done));
  Result<bool> started = co_await std::move(joining);
  app.config_applied(std::move(started));
  // The keys that waited act on the core and the status it left.
  co_await handle_events(app, waiting);
  show_browser_action(app);
}

asio::awaitable<void> complete_lock_watch(App& app) {
  auto done = app.take_finished_lock_watch();
  if (!done) co_return;
  auto joined = co_await done->join();
  if (!joined) {
    log::warn(kTuiAppLogTarget, "the instance lock's watch was lost",
              {{"error", std::string(joined.error().what())}});
    co_return;
  }
  auto stopped = run_effects(app, lock_watch_ended(app, *joined));
  co_await std::move(stopped);
}

asio::awaitable<void> complete_installation(App& app) {
  auto done = app.take_finished_installation();
  if (!done) co_return;
  auto result = co_await done->task.task().join();
  auto applied = run_effects(app, installation_ended(app, done->agent, std::move(result)));
  co_await std::move(applied);
}

asio::awaitable<void> handle_tick(App& app, std::optional<update::UpdateChecker>& checker,
                                  std::vector<term::Event>& waiting) {
  // Before the tick's work, which may send the next poll: the keys that
  // waited act on what the answer left.
  co_await complete_service_request(app, waiting);
  co_await complete_serving_restart(app, waiting);
  co_await handle_events(app, waiting);
  co_await complete_dashboard_refresh(app);
  co_await complete_clipboard_copy(app);
  co_await complete_lock_watch(app);
  // Before the tick's own effects, so that an installation that has ended
  // leaves the Idle mode that the refresh waits for. It never shares a
  // tick with the pairing poll: the modes exclude each other.
  co_await complete_installation(app);
  if (app.should_quit) co_return;
  auto tick_work = run_effects(app, ticked(app));
  co_await std::move(tick_work);
  if (auto version = update::take_update_notice(checker)) app.update_available(std::move(*version));
}

namespace {

// The queue holds a quit signal or a Ctrl+C while the waiting keys are at
// their bound: every queued event is taken, and only those kept, since a
// Ctrl+C among the waiting ones drops the rest when the answer comes.
void interrupts_wait(App& app, std::vector<term::Event>& waiting,
                     async::Receiver<term::Event>& events) {
  std::vector<term::Event> came;
  (void)term::take_waiting(events, came, std::numeric_limits<std::size_t>::max());
  bool kept = std::ranges::any_of(waiting, is_interrupt);
  for (auto& event : came) {
    if (is_quit_signal(event)) {
      app.quit_signalled();
      return;
    }
    if (!is_interrupt(event)) continue;
    app.key_waits(std::get<term::KeyEvent>(event));
    if (app.should_quit) return;
    note_waiting_interrupt(app);
    if (!kept) waiting.push_back(std::move(event));
    kept = true;
  }
}

// The input thread or the terminal is gone (on a hang-up, both): nothing
// more can be read or shown, and the core is left to the caller. A request
// under way is cut, which the next start says.
Status input_gone(const App& app) {
  if (auto during = app.request_under_way()) note_unfinished_request(app.config_path, *during);
  return Status{};
}

bool waiting_full(const std::vector<term::Event>& waiting) {
  if (waiting.size() >= term::kMaxBatch) return true;
  std::size_t bytes = 0;
  for (const auto& e : waiting) {
    if (const auto* paste = std::get_if<term::Paste>(&e)) bytes += paste->text.size();
    if (const auto* typed = std::get_if<term::Typed>(&e)) bytes += typed->text.size();
  }
  return bytes >= term::kMaxQueuedBytes;
}

Status draw_frame(term::Screen& screen, App& app) {
  // The clipboard's terminal request goes out between two frames.
  if (!app.terminal_output.empty()) {
    auto bytes = app.take_terminal_output();
    if (auto written = screen.write_between_frames(bytes); !written)
      return with_context(std::move(written), "failed to draw the terminal UI");
  }
  auto drawn = screen.draw([&app](term::Frame& frame) { draw::draw_app(frame, app); });
  return with_context(std::move(drawn), "failed to draw the terminal UI");
}

}  // namespace

namespace {

asio::awaitable<Status> run_turns(term::Screen& screen, App& app,
                                  async::Receiver<term::Event>& events, bool pair_now,
                                  LoopOptions options) {
  async::Clock& clock = *options.clock;
  async::Interval ticks(clock, kTickPeriod, async::MissedTick::Burst);
  std::optional<update::UpdateChecker> checker;
  if (options.start_update_checker) {
    checker = options.start_update_checker(app.config().update.auto_update);
  } else {
    checker = update::spawn_update_checker(app.env.executor, app.config().update.auto_update,
                                           {.clock = clock});
  }
  if (app.env.instance_lock)
    app.lock_watch_started(async::spawn(
        app.env.executor, config::watch_instance_lock(*app.env.instance_lock, app.clock())));
  auto start_work = run_effects(app, started(app));
  co_await std::move(start_work);
  if (pair_now) {
    auto pairing = run_effects(app, app.start_pairing_task());
    co_await std::move(pairing);
    show_browser_action(app);
  }

  // Taken from the terminal, not handled yet: they wait for a request.
  std::vector<term::Event> waiting;
  for (;;) {
    if (auto drawn = draw_frame(screen, app); !drawn) {
      (void)input_gone(app);
      co_return drawn;
    }
    // While keys wait, no more is taken than a batch holds: the terminal
    // keeps the rest, and the request's limit ends the wait. A quit signal
    // or a Ctrl+C is still taken, since it must not wait.
    if (app.keys_wait() && waiting_full(waiting)) {
      auto tick = ticks.tick_branch();
      auto quit = events.match_branch(
          [](const term::Event& e) { return is_quit_signal(e) || is_interrupt(e); });
      auto woke = co_await async::select(std::move(tick), std::move(quit));
      if (woke.index() == 0) {
        co_await handle_tick(app, checker, waiting);
      } else if (std::get<1>(woke)) {
        interrupts_wait(app, waiting, events);
      } else {
        co_return input_gone(app);
      }
      if (!app.should_quit) continue;
    } else {
      // Named first: g++ 12 destroys temporaries inside a co_await twice.
      auto tick = ticks.tick_branch();
      auto next_event = events.receive_branch();
      auto woke = co_await async::select(std::move(tick), std::move(next_event));
      bool input_ended = false;
      if (woke.index() == 0) {
        co_await handle_tick(app, checker, waiting);
      } else if (auto& event = std::get<1>(woke)) {
        // Every event already waiting is taken before the next frame, so a
        // paste typed as keys costs one frame, not one per character; while
        // keys wait, no more than the waiting ones' bound.
        std::vector<term::Event> batch{std::move(*event)};
        if (app.keys_wait()) {
          input_ended = term::take_waiting(events, batch, term::kMaxBatch - waiting.size());
          events_wait(app, waiting, std::move(batch));
        } else {
          input_ended = term::take_waiting(events, batch);
          waiting.insert(waiting.end(), std::make_move_iterator(batch.begin()),
                         std::make_move_iterator(batch.end()));
          co_await handle_events(app, waiting);
        }
      } else {
        input_ended = true;
      }
      if (input_ended && !app.should_quit) co_return input_gone(app);
    }
    if (app.should_quit) {
      // Quit at once in the middle of a request: the next start says what
      // may have happened at the service.
      if (auto during = app.quit_during_request())
        note_unfinished_request(app.config_path, *during);
      co_await stop_serving_restart(app);
      co_await stop_serving(app);
      co_return Status{};
    }
  }
}

}  // namespace

asio::awaitable<Status> run_app_loop(term::Screen& screen, App& app,
                                     async::Receiver<term::Event>& events, bool pair_now,
                                     LoopOptions options) {
  auto turns = run_turns(screen, app, events, pair_now, std::move(options));
  Status ended = co_await std::move(turns);
  // With the input gone, nothing more is restarted.
  co_await stop_serving_restart(app);
  co_return ended;
}

}  // namespace tessild::tui
