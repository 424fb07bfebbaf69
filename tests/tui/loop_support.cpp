/*
 * Drives the event loop's steps to their end without the loop itself. Each settle function returns
 * at once when its work is not pending; otherwise it waits for the work to end and then calls the
 * matching complete function, which applies the outcome to the app. The other helpers start work,
 * or pass events and ticks on with a batch of their own.
 */
#include "tui/loop_support.hpp"

#include <vector>

#include "tui/event_loop.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

bool service_request_pending(const App& app) {
  return app.service_request_pending();
}

bool dashboard_refresh_pending(const App& app) {
  return app.dashboard_refresh_pending();
}

bool clipboard_copy_pending(const App& app) {
  return app.clipboard_copy_pending();
}

asio::awaitable<void> settle_service_request(App& app) {
  if (!app.service_request_pending()) co_return;
  co_await app.until_request_ended();
  std::vector<term::Event> none;
  co_await complete_service_request(app, none);
}

asio::awaitable<void> settle_dashboard_refresh(App& app) {
  if (!app.dashboard_refresh_pending()) co_return;
  co_await app.until_refresh_ended();
  co_await complete_dashboard_refresh(app);
}

asio::awaitable<void> settle_clipboard_copy(App& app) {
  if (!app.clipboard_copy_pending()) co_return;
  co_await app.until_copy_ended();
  co_await complete_clipboard_copy(app);
}

asio::awaitable<void> settle_serving_restart(App& app) {
  if (!app.serving_restart_pending()) co_return;
  co_await app.until_restart_ended();
  co_await complete_serving_restart(app);
}

void refresh_dashboard_if_due(App& app) {
  if (app.dashboard_refresh_due()) begin_dashboard_refresh(app);
}

asio::awaitable<void> refresh_dashboard(App& app) {
  begin_dashboard_refresh(app);
  co_await settle_dashboard_refresh(app);
}

asio::awaitable<void> save_and_apply_config(App& app) {
  auto applied = run_effects(app, app.save_config());
  co_await std::move(applied);
  co_await settle_serving_restart(app);
}

asio::awaitable<void> handle_events(App& app, std::span<const term::Event> events) {
  // The named vector selects the overload that leaves waiting events in its argument; passing the
  // span on would call this function again.
  std::vector<term::Event> waiting(events.begin(), events.end());
  co_await handle_events(app, waiting);
}

asio::awaitable<void> handle_event(App& app, const term::Event& event) {
  // The span points at the caller's event, which must live until the awaitable has finished.
  co_await handle_events(app, std::span(&event, 1));
}

asio::awaitable<void> handle_tick(App& app, std::optional<update::UpdateChecker>& checker) {
  std::vector<term::Event> waiting;
  co_await handle_tick(app, checker, waiting);
}

}  // namespace tessild::tui
