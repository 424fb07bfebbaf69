#include "tui/removal.hpp"

#include <system_error>
#include <utility>

#include "config/config_form.hpp"
#include "config/instance_lock.hpp"

namespace tessild::tui {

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

Effects remove_app_harness(App& app) {
  auto client = app_api_client(app);
  if (!client) {
    app.set_status_error("not paired");
    return {};
  }
  // Asked before the service is, so that a harness it removes is never
  // kept in a file that could not be cleared.
  if (auto savable = config::check_config_savable(app.config_path, app.env.instance_lock);
      !savable) {
    app.set_status_failure("the harness was not removed", savable.error());
    return {};
  }
  return effect::SendRequest{
      service_request::Removal{std::move(client->base_url), std::move(client->token)}};
}

}  // namespace

Effects harness_removed(App& app, Status removed) {
  if (!removed) {
    app.set_status_failure("", removed.error());
    return {};
  }
  return effect::StopForRemoval{};
}

void clear_removed_harness(App& app) {
  app.harness_process.reset();
  if (auto cleared = config::clear_form_credentials(app.form); !cleared) {
    app.set_status_failure("harness removed, but credentials could not be cleared",
                           cleared.error());
    return;
  }
  if (!app.reload_config("credentials cleared, but reload failed: {}")) return;
  delete_webhook_state(webhook_state_path(app.config_path));
  app.serving.credentials.reset();
  app.dashboard = Dashboard{};
  app.set_status("harness removed - press p to pair again");
}

Effects confirm_remove_key(App& app, const term::KeyEvent& key) {
  if (!std::holds_alternative<app_mode::ConfirmRemove>(app.mode)) return {};
  app.mode = app_mode::Idle{};
  // With any modifiers: Alt+y, or kitty's report of Ctrl+y.
  if (key.is_char(U'y') || key.is_char(U'Y')) return remove_app_harness(app);
  return {};
}

}  // namespace tessild::tui
