// The event loop's steps run to their end, for the tests of the updates:
// a request, a refresh or a copy waited for and its outcome applied, as
// the loop would on a later tick.
#pragma once

#include <optional>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "tui/app.hpp"
#include "tui/term/event.hpp"
#include "update/checker.hpp"

namespace tessild::tui {

bool service_request_pending(const App& app);
bool dashboard_refresh_pending(const App& app);
bool clipboard_copy_pending(const App& app);

// Waits for the work under way to end, then applies it.
boost::asio::awaitable<void> settle_service_request(App& app);
boost::asio::awaitable<void> settle_dashboard_refresh(App& app);
boost::asio::awaitable<void> settle_clipboard_copy(App& app);
boost::asio::awaitable<void> settle_serving_restart(App& app);

// Starts a refresh when one is due (App::dashboard_refresh_due).
void refresh_dashboard_if_due(App& app);

// One refresh of `app` to its end.
boost::asio::awaitable<void> refresh_dashboard(App& app);

// Saves the form and puts the configuration into force (App::save_config).
boost::asio::awaitable<void> save_and_apply_config(App& app);

// The events as a batch of their own; what waits for a request is dropped.
boost::asio::awaitable<void> handle_events(App& app, std::span<const term::Event> events);

// One terminal event as a batch of one. Other events than keys, pastes and
// text only cause the redraw.
boost::asio::awaitable<void> handle_event(App& app, const term::Event& event);

// One tick with no keys waiting.
boost::asio::awaitable<void> handle_tick(App& app, std::optional<update::UpdateChecker>& checker);

}  // namespace tessild::tui
