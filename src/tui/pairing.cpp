/*
 * Moves a pairing from its start to a serving core, as steps that change the App and return the
 * next effect instead of performing it. A started pairing opens the popup, whose mode holds the
 * code, the secret and the time of the last poll. While it is open, due polls are sent and their
 * answers applied; a claim is saved and then served. Each later step first checks that the popup
 * is still open, since Esc can close it between steps.
 */
#include "tui/pairing.hpp"

#include <algorithm>
#include <utility>

#include "base/overloaded.hpp"
#include "config/config_form.hpp"
#include "http/url.hpp"

namespace tessild::tui {

// Compares whole seconds, rounded down: with an interval of 5, 4.9 s is not yet due and 5.0 s is.
// An interval of 0 counts as 1. Negative time is refused before the cast to unsigned, which would
// turn it into a huge number.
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

namespace {

// The claimed credentials saved and taken into force; serving follows.
Effects claim(App& app, config::HarnessCredentials credentials) {
  if (auto saved = config::save_form_credentials(app.form, credentials); !saved) {
    app.set_status_failure("could not save credentials", saved.error());
    return {};
  }
  // Serving takes the credentials only after both the save and the reload succeed; a failure of
  // either returns no effect, so no serving starts.
  if (!app.reload_config("could not reload credentials: {}")) return {};
  app.serving.credentials = std::move(credentials);
  return effect::ServePairing{};
}

}  // namespace

Effects pairing_served(App& app) {
  if (app.daemon() && app.daemon()->is_running()) app.set_status("paired and serving");
  app.credentials_changed();
  return effect::RefreshDashboard{};
}

void pairing_started(App& app, Result<records::CreatedPairing> started) {
  if (!started) {
    app.set_status_failure("pairing failed to start", started.error());
    return;
  }
  // The URL has to be built before the next statement moves the pairing, and its code, into the
  // mode.
  app.browser_action =
      browser_action::ApprovalPage{api::pairing_approval_url(app.config(), started->code)};
  // Starting last_poll at the present makes the first poll wait a full interval.
  app.mode = app_mode::Pairing{std::move(*started), app.clock().now()};
}

Effects pairing_poll_step(App& app) {
  auto* pairing = std::get_if<app_mode::Pairing>(&app.mode);
  // last_poll stays untouched while another request is pending, so a due poll goes out at the
  // first step after it.
  if (!pairing || app.service_request_pending()) return {};
  const auto now = app.clock().now();
  if (!pairing_poll_due(now - pairing->last_poll, pairing->pairing.poll_interval_seconds))
    return {};
  pairing->last_poll = now;
  // Expiry is compared with UTC time, the interval above with the App's clock. Reaching expires_at
  // exactly already counts as expired.
  if (app.env.utc_now() >= pairing->pairing.expires_at) {
    app.mode = app_mode::Idle{};
    app.set_status_error("the pairing expired before it was approved");
    return {};
  }
  return effect::SendRequest{
      service_request::PairingPoll{http::trim_base_url(app.config().tessil.storage_url),
                                   pairing->pairing.pairing_id, pairing->pairing.device_secret}};
}

Effects pairing_polled(App& app, Result<api::PairingPoll> polled) {
  // Abandoned meanwhile: the answer no longer matters.
  if (!std::holds_alternative<app_mode::Pairing>(app.mode)) return {};
  if (!polled) {
    app.mode = app_mode::Idle{};
    app.set_status_failure("pairing poll failed", polled.error());
    return {};
  }
  // Still waiting for approval leaves the popup open; any answer closes it.
  auto* claimed = std::visit(
      overloaded{
          [](api::PairingPoll::Pending&) -> api::PairingPoll::Claimed* { return nullptr; },
          [&](api::PairingPoll::Unclaimable& gone) -> api::PairingPoll::Claimed* {
            app.mode = app_mode::Idle{};
            app.set_status_error(gone.message);
            return nullptr;
          },
          [&](api::PairingPoll::Claimed& c) {
            app.mode = app_mode::Idle{};
            // Points into polled, which this function owns, so it stays valid after the mode is
            // replaced.
            return &c;
          },
      },
      *polled);
  if (!claimed) return {};
  return claim(app, std::move(claimed->credentials));
}

Effects pairing_key(App& app, const term::KeyEvent& key) {
  auto* pairing = std::get_if<app_mode::Pairing>(&app.mode);
  if (!pairing) return {};
  if (key.code.key == term::Key::Esc) {
    app.mode = app_mode::Idle{};
    // Only a poll is abandoned; a request of another kind keeps running.
    if (app.request_under_way() == ServiceRequestKind::PairingPoll) app.abandon_service_request();
    app.set_status("pairing abandoned; the code expires on its own");
  } else if (key.is_char(U'c')) {
    // The outcome shows once the copy has ended, if the popup is still open.
    return effect::CopyToClipboard{pairing->pairing.code};
  } else if (key.is_char(U'o')) {
    app.browser_action = browser_action::ApprovalPage{
        api::pairing_approval_url(app.config(), pairing->pairing.code)};
  } else if (key.is_char(U'q') && app.keys_waited_for == ServiceRequestKind::PairingStart) {
    // Pressed in Idle, where q quits, before the popup showed.
    app.should_quit = true;
  }
  return {};
}

}  // namespace tessild::tui
