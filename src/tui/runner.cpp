/*
 * Runs the panel as nested coroutines: run_control_panel takes the instance lock, starts the input
 * thread and opens the terminal, run_panel loads the configuration and decides whether the
 * Quickstart is needed, and run_quickstart draws and handles events until a choice is written. The
 * input thread feeds one event queue, which is passed by reference through these stages and on to
 * the App's loop. Failures travel up as reports, and run_control_panel prints one from run_panel
 * only after the terminal has been restored and destroyed.
 */
#include "tui/runner.hpp"

#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "agent/npm_adapter.hpp"
#include "base/async/select.hpp"
#include "config/home.hpp"
#include "config/instance_lock.hpp"
#include "config/load.hpp"
#include "config/token_form.hpp"
#include "tui/app.hpp"
#include "tui/draw/quickstart_screen.hpp"
#include "tui/event_batch.hpp"
#include "tui/event_loop.hpp"
#include "tui/log_buffer.hpp"
#include "tui/term/input.hpp"
#include "tui/unfinished.hpp"
#include "update/update_log.hpp"

namespace tessild::tui {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

Status draw_quickstart_frame(term::Screen& screen, const QuickstartState& state,
                             const fs::path& config_path) {
  auto drawn =
      screen.draw([&](term::Frame& frame) { draw::draw_quickstart(frame, state, config_path); });
  return with_context(std::move(drawn), "failed to draw Quickstart");
}

// Done means the installation ended by itself, well or badly, and the second half of InstallResult
// tells which. With Interrupted that half is an empty success and says nothing about npm.
enum class InstallEnd { Done, Interrupted };
using InstallResult = std::pair<InstallEnd, std::expected<void, std::string>>;

// Two layers of failure become one text: the outer is a task that could not be joined, the inner
// is the npm installation's own error. Both count as Done, so the Quickstart shows either and goes
// on.
InstallResult install_done(
    std::expected<std::expected<void, agent::NpmInstallError>, async::JoinError> joined) {
  if (!joined) return {InstallEnd::Done, std::unexpected(joined.error().what())};
  if (!*joined) return {InstallEnd::Done, std::unexpected(joined->error().what())};
  return {InstallEnd::Done, {}};
}

// The installation raced with the input: a queued Ctrl+C or quit signal ends it, killing
// npm's group; every other event stays queued. The Ctrl+C wins over an
// installation that ended at the same moment, so that no file is written
// after it. Once the input has ended only the installation is left.
asio::awaitable<InstallResult> install_unless_interrupted(agent::NpmAdapter adapter,
                                                          async::Receiver<term::Event>& events) {
  auto executor = co_await asio::this_coro::executor;
  auto task = agent::npm_install_task(executor, std::move(adapter));
  auto interrupt = [](const term::Event& event) {
    return is_interrupt(event) || term::is_quit_signal(event);
  };
  auto won = co_await async::select_biased(events.match_branch(interrupt), task.join_branch());
  // Index 1 is the join branch, as the branches are numbered in argument order.
  if (won.index() == 1) co_return install_done(std::get<1>(std::move(won)));
  // An empty result from the input branch is the end of the input and not an interrupt, so the
  // task is left running and awaited alone.
  if (!std::get<0>(won)) {
    auto joined = co_await task.join();
    co_return install_done(std::move(joined));
  }
  // Joining after the abort waits until the task has ended, so the caller does not quit while it
  // still runs. The join's result is dropped, since even a success no longer counts.
  task.abort();
  co_await task.join();
  co_return InstallResult{InstallEnd::Interrupted, {}};
}

}  // namespace

// The error side is for a frame that could not be drawn. A failed installation or an unwritten
// choice keeps the loop going instead.
asio::awaitable<Result<QuickstartEnd>> run_quickstart(term::Screen& screen, QuickstartState& state,
                                                      async::Receiver<term::Event>& events,
                                                      const fs::path& config_path,
                                                      bool config_loaded, GuideOpener open_guide) {
  // Events taken from the queue and not handled yet, oldest first.
  std::vector<term::Event> pending;
  // Remembered rather than acted on at once, so that events already taken are still handled before
  // the loop quits.
  bool input_ended = false;
  for (;;) {
    if (auto drawn = draw_quickstart_frame(screen, state, config_path); !drawn)
      co_return std::unexpected(std::move(drawn.error()));
    // Waits only when nothing is left over. If a pass consumes 3 of 5 events, the other two are
    // handled on the next pass without waiting for a new key.
    if (pending.empty()) {
      if (input_ended) co_return QuickstartEnd::Quit;
      auto event = co_await events.receive();
      if (!event) co_return QuickstartEnd::Quit;
      pending.push_back(std::move(*event));
    }
    // Takes what else is queued, so a burst of keys costs one draw. Once the input has ended, the
    // short circuit keeps the queue from being read again.
    input_ended = input_ended || term::take_waiting(events, pending);
    auto [outcome, consumed] = quickstart_handle_events(state, pending, open_guide);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
    if (outcome == QuickstartOutcome::Quit) co_return QuickstartEnd::Quit;
    if (outcome == QuickstartOutcome::Continue) continue;

    auto choice = quickstart_choice(state);
    if (!choice) continue;
    if (auto adapter = quickstart_adapter_to_install(state, *choice)) {
      // The loop's own draw comes only after the installation, so this one shows the state that
      // holds while it runs.
      if (auto drawn = draw_quickstart_frame(screen, state, config_path); !drawn)
        co_return std::unexpected(std::move(drawn.error()));
      auto [end, installed] = co_await install_unless_interrupted(std::move(*adapter), events);
      // Returns ahead of write_quickstart_choice, so an interrupted installation leaves this
      // choice unwritten.
      if (end == InstallEnd::Interrupted) co_return QuickstartEnd::Quit;
      if (!installed) {
        quickstart_install_failed(state, std::move(installed.error()));
        continue;
      }
    }
    if (write_quickstart_choice(state, *choice, config_path, config_loaded))
      co_return QuickstartEnd::Proceed;
  }
}

namespace {

// Steps after the terminal is taken; the caller gives it back and prints.
asio::awaitable<Status> run_panel(std::unique_ptr<term::Terminal>& terminal,
                                  async::Receiver<term::Event>& events, const fs::path& config_path,
                                  const LogBuffer& log_buffer, config::InstanceLock& lock) {
  std::optional<config::Config> loaded;
  // A missing file is a normal first run and leaves `loaded` empty; any other failure to load ends
  // the panel.
  if (auto config = config::load_config(config_path)) {
    loaded = std::move(*config);
  } else if (!config.error().is_not_found()) {
    co_return std::unexpected(config.error().report());
  }

  // A token without the expected form counts as unpaired, so such a configuration goes back
  // through the Quickstart with its values kept as the starting point.
  const bool paired =
      loaded && loaded->credentials && config::has_service_token_form(loaded->credentials->token);
  bool pair_now = false;
  if (!paired) {
    Result<QuickstartState> state =
        loaded ? Result<QuickstartState>(quickstart_from_config(*loaded)) : new_quickstart();
    if (!state) co_return std::unexpected(std::move(state.error()));
    // The pairing the last run quit during is what the Quickstart begins
    // again.
    if (auto note = take_unfinished_request(config_path))
      state->set_message(std::move(*note), true);
    auto ended =
        co_await run_quickstart(*terminal, *state, events, config_path, loaded.has_value());
    if (!ended) co_return std::unexpected(std::move(ended.error()));
    if (*ended == QuickstartEnd::Quit) co_return Status{};
    pair_now = true;
  }
  // new_app is given the path alone, and the Quickstart may have rewritten the file, so the
  // earlier copy is dropped here.
  loaded.reset();

  // Without a configuration there is nothing to run.
  std::error_code unreadable;
  // The error_code overload does not throw and gives false for a path that cannot be examined,
  // which then also ends the run quietly.
  if (!fs::exists(config_path, unreadable)) co_return Status{};

  AppEnv env{.clock = async::real_clock()};
  // Borrowed: the lock lives in run_control_panel's frame, which awaits this coroutine and so
  // outlives the App.
  env.instance_lock = &lock;
  env.executor = co_await asio::this_coro::executor;
  auto app = co_await new_app(config_path, log_buffer, std::move(env));
  if (!app) co_return std::unexpected(std::move(app.error()));
  auto looped = co_await run_app_loop(*terminal, *app, events, pair_now, {.clock = app->clock()});
  (void)terminal->restore();
  co_return looped;
}

}  // namespace

asio::awaitable<int> run_control_panel(std::optional<fs::path> config_arg) {
  LogBuffer log_buffer = init_logging();

  std::optional<fs::path> config_path = std::move(config_arg);
  if (!config_path) config_path = config::default_config_path();
  if (!config_path)
    co_return print_failure("tessild: ",
                            "no config path: pass --config or set HOME (USERPROFILE on Windows)");

  // Taken before the update log is written or the terminal touched, so a run that cannot get the
  // lock leaves both alone. It is held until this coroutine ends.
  auto lock = config::acquire_instance_lock(*config_path);
  if (!lock) co_return print_failure("tessild: ", lock.error().line());

  update::append_update_log(update::UpdateLogEvent::startup());

  // The quit signals are caught from here on, before the terminal is taken.
  auto pump = term::open_terminal_input_pump(async::real_clock());
  if (!pump) co_return print_failure("tessild: ", pump.error().render_detailed());

  // The thread blocks in the terminal read, so that no worker of the run
  // time ever does; it is never joined and ends with the process at the
  // latest.
  auto [sender, events] = async::make_queue<term::Event>();
  // The pump and the sender move into the thread, so it uses nothing of this frame and may outlive
  // it.
  std::thread(term::terminal_input_pump, std::move(*pump), std::move(sender)).detach();

  auto terminal = term::Terminal::open();
  if (!terminal) co_return print_failure("tessild: ", terminal.error().render_detailed());

  Status ran = co_await run_panel(*terminal, events, *config_path, log_buffer, *lock);
  (void)(*terminal)->restore();
  // Repeats no harm to the loop's own restore and also covers run_panel's early returns, which
  // leave the terminal taken. The receiver is destroyed next, still ahead of any printing.
  terminal->reset();
  { auto closed = std::move(events); }
  if (!ran)
    co_return print_failure("tessild exited with an error: ", ran.error().render_detailed());
  co_return 0;
}

}  // namespace tessild::tui
