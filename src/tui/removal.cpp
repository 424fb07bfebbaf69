#include "tui/removal.hpp"

#include <system_error>
#include <utility>

#include "config/config_form.hpp"
#include "http/status.hpp"
#include "tui/app.hpp"
#include "tui/effect.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

asio::awaitable<Status> remove_harness(const api::ApiClient& client) {
  auto request = client.request("DELETE", "/harnesses/me");
  // Past the panel's own limit, which cuts first and says so.
  request.time_limit = kServiceRequestLimit + std::chrono::seconds(5);
  auto response = co_await client.http.send(std::move(request));
  if (!response)
    co_return std::unexpected(std::move(
        response.error().report().context("could not reach the service to remove the harness")));
  const int status = response->status();
  if ((status >= 200 && status <= 299) || status == 401 || status == 404) co_return Status{};
  // Escaped and cut: the service's text goes into the status line and the log.
  auto body = co_await response->excerpt();
  co_return failf("the service refused to remove the harness ({}): {}", http::status_text(status),
                  body);
}

std::filesystem::path webhook_state_path(const std::filesystem::path& config_path) {
  auto path = config_path;
  path.replace_extension("webhook-state.json");
  return path;
}

namespace {

// Every failure is ignored, a missing file included; a directory of that
// name is not ours to remove.
void delete_webhook_state(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || std::filesystem::is_directory(status)) return;
  std::filesystem::remove(path, ec);
}

asio::awaitable<ServiceAnswer> send_removal(api::ApiClient client) {
  co_return ServiceAnswer(std::in_place_index<2>, co_await remove_harness(client));
}

}  // namespace

Effects App::remove_app_harness() {
  auto client = app_api_client(*this);
  if (!client) {
    set_status_error("not paired");
    return {};
  }
  return effect::SendRequest{ServiceRequestKind::Removal, send_removal(std::move(*client))};
}

Effects App::harness_removed(Status removed) {
  if (!removed) {
    set_status_failure("", removed.error());
    return {};
  }
  return effect::StopForRemoval{};
}

void App::clear_removed_harness() {
  harness_process.reset();
  if (auto cleared = config::clear_form_credentials(form); !cleared) {
    set_status_failure("harness removed, but credentials could not be cleared", cleared.error());
    return;
  }
  if (!reload_config("credentials cleared, but reload failed: {}")) return;
  delete_webhook_state(webhook_state_path(config_path));
  serving.credentials.reset();
  dashboard = Dashboard{};
  set_status("harness removed - press p to pair again");
}

Effects App::handle_confirm_remove_key(const term::KeyEvent& key) {
  if (!std::holds_alternative<app_mode::ConfirmRemove>(mode)) return {};
  mode = app_mode::Idle{};
  if (key.is_char(U'y') || key.is_char(U'Y')) return remove_app_harness();
  return {};
}

}  // namespace tessild::tui
