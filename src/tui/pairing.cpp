#include "tui/pairing.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "api/pairing.hpp"
#include "config/config_form.hpp"
#include "tui/actions.hpp"
#include "tui/app.hpp"
#include "tui/dashboard.hpp"
#include "tui/key_dispatch.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

bool pairing_poll_due(async::Clock::duration since_last_poll, std::uint64_t interval_seconds) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_last_poll).count();
  if (seconds < 0) return false;
  return static_cast<std::uint64_t>(seconds) >= std::max<std::uint64_t>(interval_seconds, 1);
}

api::http::ClientOptions pairing_client_options(const App& app) {
  api::http::ClientOptions options = app.env.dashboard_options;
  if (!options.clock) options.clock = app.env.clock;
  options.default_time_limit = PAIRING_REQUEST_LIMIT;
  return options;
}

namespace {

// A fresh client for each request, so nothing but the pairing's own data
// survives from one poll to the next.
api::PairingClient pairing_client(const App& app) {
  return {api::trim_base_url(app.config().tessil.storage_url),
          api::http::Client(pairing_client_options(app))};
}

asio::awaitable<void> claim(App& app, config::HarnessCredentials credentials) {
  if (auto saved = config::save_form_credentials(app.form, credentials); !saved) {
    set_status_error(app, fmt::format("could not save credentials: {}", saved.error().sentence()));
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
  co_await refresh_dashboard(app);
}

}  // namespace

asio::awaitable<void> start_pairing_task(App& app) {
  auto loaded = app.env.load_config(app.config_path);
  if (!loaded) {
    set_status_error(app, fmt::format("config reload failed: {}", loaded.error().what()));
    co_return;
  }
  app.serving.config = std::move(*loaded);
  clamp_settings_row(app);
  const auto client = pairing_client(app);
  auto started = co_await api::start_pairing(client);
  if (!started) {
    set_status_error(app, fmt::format("pairing failed to start: {}", started.error().sentence()));
    co_return;
  }
  app.browser_action =
      browser_action::ApprovalPage{api::pairing_approval_url(app.config(), started->code)};
  app.mode = app_mode::Pairing{std::move(*started), app.clock().now()};
}

asio::awaitable<void> pairing_poll_step(App& app) {
  auto* pairing = std::get_if<app_mode::Pairing>(&app.mode);
  if (!pairing) co_return;
  const auto now = app.clock().now();
  if (!pairing_poll_due(now - pairing->last_poll, pairing->pairing.poll_interval_seconds))
    co_return;
  pairing->last_poll = now;
  if (app.env.utc_now() >= pairing->pairing.expires_at) {
    app.mode = app_mode::Idle{};
    set_status_error(app, "the pairing expired before it was approved");
    co_return;
  }
  const json::Uuid id = pairing->pairing.pairing_id;
  const std::string secret = pairing->pairing.device_secret;
  const auto client = pairing_client(app);
  auto polled = co_await api::poll_pairing(client, id, secret);
  if (polled && std::holds_alternative<api::PairingPoll::Pending>(*polled)) co_return;
  app.mode = app_mode::Idle{};
  if (!polled) {
    set_status_error(app, fmt::format("pairing poll failed: {}", polled.error().sentence()));
    co_return;
  }
  if (auto* gone = std::get_if<api::PairingPoll::Unclaimable>(&*polled)) {
    set_status_error(app, gone->message);
    co_return;
  }
  auto credentials = std::get<api::PairingPoll::Claimed>(std::move(*polled)).credentials;
  co_await claim(app, std::move(credentials));
}

void handle_pairing_key(App& app, const term::KeyEvent& key) {
  auto* pairing = std::get_if<app_mode::Pairing>(&app.mode);
  if (!pairing) return;
  if (key.code.key == term::Key::Esc) {
    app.mode = app_mode::Idle{};
    set_status(app, "pairing abandoned; the code expires on its own");
  } else if (key.is_char(U'c')) {
    const std::string code = pairing->pairing.code;
    if (copy_to_clipboard(app, code))
      set_status(app, "copied " + code);
    else
      set_status_error(app, "could not access the system clipboard; select the code to copy it");
  } else if (key.is_char(U'o')) {
    app.browser_action = browser_action::ApprovalPage{
        api::pairing_approval_url(app.config(), pairing->pairing.code)};
  }
}

}  // namespace tessild::tui
