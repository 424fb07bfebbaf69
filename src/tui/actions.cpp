#include "tui/actions.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "platform/clipboard.hpp"
#include "tui/app.hpp"
#include "tui/dashboard.hpp"
#include "tui/settings_form.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

void set_status(App& app, std::string text) {
  app.status = std::move(text);
  app.status_is_error = false;
}

void set_status_error(App& app, std::string text) {
  app.status = std::move(text);
  app.status_is_error = true;
}

std::string report_text(const Report& report) {
  std::string out;
  for (const auto& frame : report.chain()) {
    if (!out.empty()) out += ": ";
    out += frame.sentence;
  }
  return out;
}

void set_status_failure(App& app, std::string_view prefix, const Report& report) {
  const std::string text = report_text(report);
  log::warn(kTuiAppLogTarget, std::string(prefix.empty() ? report.sentence() : prefix),
            {{"error", report.render_detailed()}});
  set_status_error(app, prefix.empty() ? text : fmt::format("{}: {}", prefix, text));
}

namespace {

// A copy belongs to the popup that shows its code.
bool copy_still_shown(const App& app, const ClipboardCopy& copy) {
  const auto* pairing = std::get_if<app_mode::Pairing>(&app.mode);
  return pairing && pairing->pairing.code == copy.text;
}

}  // namespace

bool begin_clipboard_copy(App& app, std::string text) {
  if (app.copying) return false;
  // Named first: g++ 12 destroys an aggregate argument inside a co_await
  // twice.
  auto copying = platform::copy_with_clipboard_commands(text, app.env.clipboard, app.clock());
  app.copying.emplace(
      ClipboardCopy{std::move(text), async::spawn(app.env.executor, std::move(copying))});
  return true;
}

bool clipboard_copy_pending(const App& app) {
  return app.copying.has_value();
}

asio::awaitable<void> complete_clipboard_copy(App& app) {
  if (!app.copying) co_return;
  // Its outcome would replace a newer status and name a code no longer
  // shown; dropping the task ends its command.
  if (!copy_still_shown(app, *app.copying)) {
    app.copying.reset();
    co_return;
  }
  if (!app.copying->task.is_finished()) co_return;
  ClipboardCopy done = std::move(*app.copying);
  app.copying.reset();
  auto copied = co_await done.task.join();
  if (copied && *copied) {
    set_status(app, "copied " + done.text);
    co_return;
  }
  app.terminal_output += platform::osc52_sequence(done.text);
  set_status_error(app, std::string(kCopyFailed));
}

asio::awaitable<void> settle_clipboard_copy(App& app) {
  if (!app.copying) co_return;
  if (copy_still_shown(app, *app.copying)) co_await app.copying->task.ready();
  co_await complete_clipboard_copy(app);
}

asio::awaitable<bool> restart_app_serving(App& app) {
  // A new core has a new agent child: the next refresh looks for it.
  app.last_process_lookup.reset();
  co_return co_await daemon::restart_serving(
      app.env.executor, app.serving,
      app.env.serving_options.value_or(daemon::ServingOptions::on(*app.env.clock)));
}

asio::awaitable<void> save_and_apply_config(App& app) {
  if (auto saved = config::save_config_form(app.form); !saved) {
    // Drop the refused edit so the form matches the file again; when even
    // that read fails, the edited form is all there is.
    if (auto reread = config::load_config_form(app.config_path)) app.form = std::move(*reread);
    set_status_error(app, saved.error().sentence());
    co_return;
  }
  auto loaded = app.env.load_config(app.config_path);
  if (!loaded) {
    set_status_error(app, fmt::format("saved, but reload failed: {}", loaded.error().what()));
    co_return;
  }
  app.serving.config = std::move(*loaded);
  const std::size_t last = visible_settings_rows(app.config()).size() - 1;
  app.settings_row = std::min(app.settings_row, last);
  // The credentials change only through pairing and removal, never by a save.
  if (!app.credentials()) {
    set_status(app, "saved");
    co_return;
  }
  if (co_await restart_app_serving(app)) set_status(app, "saved and applied");
}

void refresh_dashboard_if_due(App& app) {
  const auto now = app.clock().now();
  if (app.last_refresh && now - *app.last_refresh < kDashboardRefreshPeriod) return;
  if (app.refresh_held_until && now < *app.refresh_held_until) return;
  begin_dashboard_refresh(app);
}

}  // namespace tessild::tui
