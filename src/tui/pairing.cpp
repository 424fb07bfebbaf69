#include "tui/pairing.hpp"

#include <algorithm>
#include <utility>

#include "api/pairing.hpp"
#include "base/overloaded.hpp"
#include "config/config_form.hpp"
#include "tui/app.hpp"
#include "tui/effect.hpp"

namespace tessild::tui {

bool pairing_poll_due(async::Clock::duration since_last_poll, std::uint64_t interval_seconds) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_last_poll).count();
  if (seconds < 0) return false;
  return static_cast<std::uint64_t>(seconds) >= std::max<std::uint64_t>(interval_seconds, 1);
}

http::ClientOptions pairing_client_options(const App& app) {
  http::ClientOptions options = app.env.dashboard_options_in_force();
  options.default_time_limit = kServiceRequestLimit + std::chrono::seconds(5);
  return options;
}

Effects App::claim(config::HarnessCredentials credentials) {
  if (auto saved = config::save_form_credentials(form, credentials); !saved) {
    set_status_failure("could not save credentials", saved.error());
    return {};
  }
  if (!reload_config("could not reload credentials: {}")) return {};
  serving.credentials = std::move(credentials);
  return effect::ServePairing{};
}

Effects App::pairing_served() {
  if (daemon() && daemon()->is_running()) set_status("paired and serving");
  // One sent for the old credentials, if any, would be dropped.
  refreshing_.reset();
  dashboard_answered = false;
  return effect::RefreshDashboard{};
}

Effects App::start_pairing_task() {
  if (service_request_pending()) return {};
  if (!reload_config("config reload failed: {}")) return {};
  return effect::SendRequest{
      service_request::PairingStart{http::trim_base_url(config().tessil.storage_url)}};
}

void App::pairing_started(Result<records::CreatedPairing> started) {
  if (!started) {
    set_status_failure("pairing failed to start", started.error());
    return;
  }
  browser_action = browser_action::ApprovalPage{api::pairing_approval_url(config(), started->code)};
  mode = app_mode::Pairing{std::move(*started), clock().now()};
}

Effects App::pairing_poll_step() {
  auto* pairing = std::get_if<app_mode::Pairing>(&mode);
  if (!pairing || service_request_pending()) return {};
  const auto now = clock().now();
  if (!pairing_poll_due(now - pairing->last_poll, pairing->pairing.poll_interval_seconds))
    return {};
  pairing->last_poll = now;
  if (env.utc_now() >= pairing->pairing.expires_at) {
    mode = app_mode::Idle{};
    set_status_error("the pairing expired before it was approved");
    return {};
  }
  return effect::SendRequest{
      service_request::PairingPoll{http::trim_base_url(config().tessil.storage_url),
                                   pairing->pairing.pairing_id, pairing->pairing.device_secret}};
}

Effects App::pairing_polled(Result<api::PairingPoll> polled) {
  // Abandoned meanwhile: the answer no longer matters.
  if (!std::holds_alternative<app_mode::Pairing>(mode)) return {};
  if (!polled) {
    mode = app_mode::Idle{};
    set_status_failure("pairing poll failed", polled.error());
    return {};
  }
  // Still waiting for approval leaves the popup open; any answer closes it.
  auto* claimed = std::visit(
      overloaded{
          [](api::PairingPoll::Pending&) -> api::PairingPoll::Claimed* { return nullptr; },
          [&](api::PairingPoll::Unclaimable& gone) -> api::PairingPoll::Claimed* {
            mode = app_mode::Idle{};
            set_status_error(gone.message);
            return nullptr;
          },
          [&](api::PairingPoll::Claimed& c) {
            mode = app_mode::Idle{};
            return &c;
          },
      },
      *polled);
  if (!claimed) return {};
  return claim(std::move(claimed->credentials));
}

Effects App::handle_pairing_key(const term::KeyEvent& key) {
  auto* pairing = std::get_if<app_mode::Pairing>(&mode);
  if (!pairing) return {};
  if (key.code.key == term::Key::Esc) {
    mode = app_mode::Idle{};
    if (request_ && request_->kind == ServiceRequestKind::PairingPoll) abandon_service_request();
    set_status("pairing abandoned; the code expires on its own");
  } else if (key.is_char(U'c')) {
    // The outcome shows once the copy has ended, if the popup is still open.
    return effect::CopyToClipboard{pairing->pairing.code};
  } else if (key.is_char(U'o')) {
    browser_action =
        browser_action::ApprovalPage{api::pairing_approval_url(config(), pairing->pairing.code)};
  }
  return {};
}

}  // namespace tessild::tui
