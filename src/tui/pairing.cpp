#include "tui/pairing.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "api/pairing.hpp"
#include "base/overloaded.hpp"
#include "config/config_form.hpp"
#include "tui/actions.hpp"
#include "tui/app.hpp"
#include "tui/dashboard.hpp"
#include "tui/key_dispatch.hpp"
#include "tui/service_request.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

bool pairing_poll_due(async::Clock::duration since_last_poll, std::uint64_t interval_seconds) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_last_poll).count();
  if (seconds < 0) return false;
  return static_cast<std::uint64_t>(seconds) >= std::max<std::uint64_t>(interval_seconds, 1);
}

http::ClientOptions pairing_client_options(const App& app) {
  http::ClientOptions options =
      app.env.dashboard_options.value_or(http::ClientOptions{*app.env.clock});
  options.default_time_limit = kServiceRequestLimit + std::chrono::seconds(5);
  return options;
}

namespace {

// A fresh client for each request, so nothing but the pairing's own data
// survives from one poll to the next.
api::PairingClient pairing_client(const App& app) {
  return {http::trim_base_url(app.config().tessil.storage_url),
          http::Client(pairing_client_options(app))};
}

asio::awaitable<ServiceAnswer> send_start(api::PairingClient client) {
  co_return ServiceAnswer(std::in_place_index<0>, co_await api::start_pairing(client));
}

asio::awaitable<ServiceAnswer> send_poll(api::PairingClient client, json::Uuid id,
                                         std::string secret) {
  auto polled = api::poll_pairing(client, id, secret);
  co_return ServiceAnswer(std::in_place_index<1>, co_await std::move(polled));
}

asio::awaitable<void> claim(App& app, config::HarnessCredentials credentials) {
  if (auto saved = config::save_form_credentials(app.form, credentials); !saved) {
    set_status_failure(app, "could not save credentials", saved.error());
    co_return;
  }
  auto loaded = app.env.load_config(app.config_path);
  if (!loaded) {
    set_status_error(app, fmt::format("could not reload credentials: {}", loaded.error().what()));
    co_return;
  }
  app.serving.config = std::move(*loaded);
  app.serving.credentials = std::move(credentials);
  clamp_settings_row(app);
  co_await restart_app_serving(app);
  if (app.daemon() && app.daemon()->is_running()) set_status(app, "paired and serving");
  // One sent for the old credentials, if any, would be dropped.
  app.refreshing.reset();
  app.dashboard_answered = false;
  begin_dashboard_refresh(app);
}

}  // namespace

asio::awaitable<void> start_pairing_task(App& app) {
  if (service_request_pending(app)) co_return;
  auto loaded = app.env.load_config(app.config_path);
  if (!loaded) {
    set_status_error(app, fmt::format("config reload failed: {}", loaded.error().what()));
    co_return;
  }
  app.serving.config = std::move(*loaded);
  clamp_settings_row(app);
  begin_service_request(app, ServiceRequestKind::PairingStart, send_start(pairing_client(app)));
}

void pairing_started(App& app, Result<records::CreatedPairing> started) {
  if (!started) {
    set_status_failure(app, "pairing failed to start", started.error());
    return;
  }
  app.browser_action =
      browser_action::ApprovalPage{api::pairing_approval_url(app.config(), started->code)};
  app.mode = app_mode::Pairing{std::move(*started), app.clock().now()};
}

asio::awaitable<void> pairing_poll_step(App& app) {
  auto* pairing = std::get_if<app_mode::Pairing>(&app.mode);
  if (!pairing || service_request_pending(app)) co_return;
  const auto now = app.clock().now();
  if (!pairing_poll_due(now - pairing->last_poll, pairing->pairing.poll_interval_seconds))
    co_return;
  pairing->last_poll = now;
  if (app.env.utc_now() >= pairing->pairing.expires_at) {
    app.mode = app_mode::Idle{};
    set_status_error(app, "the pairing expired before it was approved");
    co_return;
  }
  begin_service_request(
      app, ServiceRequestKind::PairingPoll,
      send_poll(pairing_client(app), pairing->pairing.pairing_id, pairing->pairing.device_secret));
}

asio::awaitable<void> pairing_polled(App& app, Result<api::PairingPoll> polled) {
  // Abandoned meanwhile: the answer no longer matters.
  if (!std::holds_alternative<app_mode::Pairing>(app.mode)) co_return;
  if (!polled) {
    app.mode = app_mode::Idle{};
    set_status_failure(app, "pairing poll failed", polled.error());
    co_return;
  }
  // Still waiting for approval leaves the popup open; any answer closes it.
  auto* claimed = std::visit(
      overloaded{
          [](api::PairingPoll::Pending&) -> api::PairingPoll::Claimed* { return nullptr; },
          [&](api::PairingPoll::Unclaimable& gone) -> api::PairingPoll::Claimed* {
            app.mode = app_mode::Idle{};
            set_status_error(app, gone.message);
            return nullptr;
          },
          [&](api::PairingPoll::Claimed& c) {
            app.mode = app_mode::Idle{};
            return &c;
          },
      },
      *polled);
  if (!claimed) co_return;
  co_await claim(app, std::move(claimed->credentials));
}

asio::awaitable<void> handle_pairing_key(App& app, const term::KeyEvent& key) {
  auto* pairing = std::get_if<app_mode::Pairing>(&app.mode);
  if (!pairing) co_return;
  if (key.code.key == term::Key::Esc) {
    app.mode = app_mode::Idle{};
    if (app.request && app.request->kind == ServiceRequestKind::PairingPoll)
      abandon_service_request(app);
    set_status(app, "pairing abandoned; the code expires on its own");
  } else if (key.is_char(U'c')) {
    // The outcome shows once the copy has ended, if the popup is still open.
    begin_clipboard_copy(app, pairing->pairing.code);
  } else if (key.is_char(U'o')) {
    app.browser_action = browser_action::ApprovalPage{
        api::pairing_approval_url(app.config(), pairing->pairing.code)};
  }
}

}  // namespace tessild::tui
