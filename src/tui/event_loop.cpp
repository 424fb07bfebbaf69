#include "tui/event_loop.hpp"

#include <utility>
#include <vector>

#include "base/async/interval.hpp"
#include "base/async/select.hpp"
#include "tui/actions.hpp"
#include "tui/agent_choice.hpp"
#include "tui/dashboard.hpp"
#include "tui/draw/frame.hpp"
#include "tui/key_dispatch.hpp"
#include "tui/pairing.hpp"
#include "tui/service_request.hpp"
#include "tui/term/input.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

asio::awaitable<void> handle_tick(App& app, std::optional<update::UpdateChecker>& checker) {
  ++app.tick;
  co_await complete_service_request(app);
  co_await complete_dashboard_refresh(app);
  co_await complete_clipboard_copy(app);
  if (std::holds_alternative<app_mode::Pairing>(app.mode)) co_await pairing_poll_step(app);
  if (auto* installing = std::get_if<app_mode::Installing>(&app.mode);
      installing && installing->task.is_finished())
    co_await complete_installation(app);
  if (std::holds_alternative<app_mode::Idle>(app.mode)) refresh_dashboard_if_due(app);
  if (auto version = update::take_update_notice(checker)) app.update_notice = std::move(*version);
}

namespace {

Status draw_frame(term::Screen& screen, App& app) {
  // The clipboard's terminal request goes out between two frames.
  if (!app.terminal_output.empty()) {
    auto bytes = std::exchange(app.terminal_output, {});
    if (auto written = screen.write_between_frames(bytes); !written)
      return with_context(std::move(written), "failed to draw the terminal UI");
  }
  auto drawn = screen.draw([&app](term::Frame& frame) { draw::draw_app(frame, app); });
  return with_context(std::move(drawn), "failed to draw the terminal UI");
}

}  // namespace

asio::awaitable<Status> run_app_loop(term::Screen& screen, App& app,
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
  if (app.credentials()) co_await restart_app_serving(app);
  // Under way while the first frame shows.
  begin_dashboard_refresh(app);
  if (pair_now) {
    co_await start_pairing_task(app);
    show_browser_action(app);
  }

  for (;;) {
    if (auto drawn = draw_frame(screen, app); !drawn) co_return drawn;
    // Named first: g++ 12 destroys temporaries inside a co_await twice.
    auto tick = ticks.tick_branch();
    auto next_event = events.receive_branch();
    auto woke = co_await async::select(std::move(tick), std::move(next_event));
    bool input_ended = false;
    if (woke.index() == 0) {
      co_await handle_tick(app, checker);
    } else if (auto& event = std::get<1>(woke)) {
      // Every event already waiting is taken before the next frame, so a
      // paste typed as keys costs one frame, not one per character.
      std::vector<term::Event> batch{std::move(*event)};
      input_ended = term::take_waiting(events, batch);
      co_await handle_events(app, batch);
    } else {
      input_ended = true;
    }
    // The input thread is gone: nothing more can be read, and the core is
    // left to the caller.
    if (input_ended && !app.should_quit) co_return Status{};
    if (app.should_quit) {
      if (app.serving.daemon) {
        daemon::DaemonHandle handle = std::move(*app.serving.daemon);
        app.serving.daemon.reset();
        co_await daemon::stop_daemon(std::move(handle));
      }
      co_return Status{};
    }
  }
}

}  // namespace tessild::tui
