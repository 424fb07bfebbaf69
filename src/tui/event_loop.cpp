#include "tui/event_loop.hpp"

#include <utility>
#include <vector>

#include "base/async/interval.hpp"
#include "base/async/select.hpp"
#include "tui/actions.hpp"
#include "tui/browser.hpp"
#include "tui/dashboard.hpp"
#include "tui/draw/frame.hpp"
#include "tui/event_batch.hpp"
#include "tui/service_request.hpp"
#include "tui/term/input.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> stop_serving(App& app) {
  auto held = app.take_daemon();
  if (!held) co_return;
  co_await daemon::stop_daemon(std::move(*held));
}

asio::awaitable<void> run_effect(App& app, Effect effect) {
  if (auto* send = std::get_if<effect::SendRequest>(&effect)) {
    begin_service_request(app, send->kind, std::move(send->request));
  } else if (std::holds_alternative<effect::RefreshDashboard>(effect)) {
    begin_dashboard_refresh(app);
  } else if (auto* copy = std::get_if<effect::CopyToClipboard>(&effect)) {
    begin_clipboard_copy(app, std::move(copy->text));
  } else if (std::holds_alternative<effect::ApplyConfig>(effect)) {
    app.config_applied(co_await restart_app_serving(app));
  } else if (std::holds_alternative<effect::StartServing>(effect)) {
    co_await restart_app_serving(app);
  } else if (std::holds_alternative<effect::ServePairing>(effect)) {
    co_await restart_app_serving(app);
    auto served = run_effects(app, app.pairing_served());
    co_await std::move(served);
  } else if (std::holds_alternative<effect::StopForRemoval>(effect)) {
    co_await stop_serving(app);
    app.clear_removed_harness();
  } else if (auto* install = std::get_if<effect::InstallAdapter>(&effect)) {
    auto task = agent::npm_install_task(app.env.executor, *install->agent.npm_adapter);
    app.installation_started(std::move(install->agent), InstallTask(std::move(task)));
  }
}

}  // namespace

asio::awaitable<void> run_effects(App& app, Effects effects) {
  for (Effect& effect : effects) {
    // Named first: g++ 12 destroys temporaries inside a co_await twice.
    auto ran = run_effect(app, std::move(effect));
    co_await std::move(ran);
  }
}

asio::awaitable<void> save_and_apply_config(App& app) {
  auto applied = run_effects(app, app.save_config());
  co_await std::move(applied);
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

asio::awaitable<void> handle_events(App& app, std::span<const term::Event> events) {
  EventBatch batch(events);
  if (batch.interrupted()) {
    app.interrupted();
    co_return;
  }
  while (!app.should_quit) {
    auto step = batch.next(app.open_text_input() != nullptr);
    if (!step) break;
    if (step->kind == BatchStep::Kind::Text || step->kind == BatchStep::Kind::Paste)
      app.text_entered(step->text);
    if (step->kind == BatchStep::Kind::Notice) app.set_status(std::string(step->text));
    if (step->kind == BatchStep::Kind::Key) {
      // Named first: g++ 12 destroys an argument inside a co_await twice.
      auto ran = run_effects(app, app.handle_key(step->key));
      co_await std::move(ran);
    }
    // Each event that is not typed into an input ends with the pending page.
    if (step->kind != BatchStep::Kind::Text) show_browser_action(app);
  }
}

asio::awaitable<void> handle_event(App& app, const term::Event& event) {
  co_await handle_events(app, std::span(&event, 1));
}

asio::awaitable<void> complete_service_request(App& app) {
  auto reply = co_await take_service_answer(app);
  if (!reply) co_return;
  auto applied = run_effects(app, app.request_finished(reply->kind, std::move(reply->answer)));
  co_await std::move(applied);
  show_browser_action(app);
}

asio::awaitable<void> settle_service_request(App& app) {
  if (!app.service_request_pending()) co_return;
  co_await app.until_request_ended();
  co_await complete_service_request(app);
}

asio::awaitable<void> complete_installation(App& app) {
  auto done = app.take_finished_installation();
  if (!done) co_return;
  auto result = co_await done->task.task().join();
  auto applied = run_effects(app, app.installation_ended(done->agent, std::move(result)));
  co_await std::move(applied);
}

asio::awaitable<void> handle_tick(App& app, std::optional<update::UpdateChecker>& checker) {
  co_await complete_service_request(app);
  co_await complete_dashboard_refresh(app);
  co_await complete_clipboard_copy(app);
  // Before the tick's own effects, so that an installation that has ended
  // leaves the Idle mode that the refresh waits for. It never shares a
  // tick with the pairing poll: the modes exclude each other.
  co_await complete_installation(app);
  auto ticked = run_effects(app, app.ticked());
  co_await std::move(ticked);
  if (auto version = update::take_update_notice(checker)) app.update_available(std::move(*version));
}

namespace {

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
  auto started = run_effects(app, app.started());
  co_await std::move(started);
  if (pair_now) {
    auto pairing = run_effects(app, app.start_pairing_task());
    co_await std::move(pairing);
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
      co_await stop_serving(app);
      co_return Status{};
    }
  }
}

}  // namespace tessild::tui
