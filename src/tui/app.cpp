/*
 * Keeps the terminal interface's state between turns of the event loop and decides what each event
 * does to it. Background work follows one pattern: a started task is stored in a slot or in the
 * mode, and a take_finished call empties that place once the task has ended, so an outcome is
 * handled once. A save runs from the form to the file, from the file back into serving.config, and
 * then to an ApplyConfig effect if there are credentials. Outcomes share one status line, where a
 * later message replaces an earlier one.
 */
#include "tui/app.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "api/pairing.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "config/config_form.hpp"
#include "config/instance_lock.hpp"
#include "config/load.hpp"
#include "config/token_form.hpp"
#include "http/url.hpp"
#include "platform/clipboard.hpp"
#include "platform/process.hpp"
#include "platform/self_exe.hpp"
#include "tui/effect.hpp"
#include "tui/settings_form.hpp"
#include "update/update_log.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

namespace {

// This prefix is also a marker: shows_refresh_failure knows a refresh error by it, so
// dashboard_fetched has to put it at the front of its message.
constexpr std::string_view kRefreshFailed = "refresh failed";

bool shows_refresh_failure(const App& app) {
  return app.status && app.status->starts_with(kRefreshFailed);
}

}  // namespace

std::optional<std::string> AppEnv::process_path() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  return std::string(path);
}

void App::set_status(std::string text) {
  status = std::move(text);
  status_is_error = false;
}

void App::set_status_error(std::string text) {
  status = std::move(text);
  status_is_error = true;
}

// Joins the sentences in chain order: "could not save" followed by "disk full" becomes "could not
// save: disk full".
std::string report_text(const Report& report) {
  std::string out;
  for (const auto& frame : report.chain()) {
    if (!out.empty()) out += ": ";
    out += frame.sentence;
  }
  return out;
}

void App::set_status_failure(std::string_view prefix, const Report& report) {
  const std::string text = report_text(report);
  // The log gets the detailed rendering, the status line only the sentences. With an empty prefix
  // the report's own sentence heads the log entry.
  log::warn(kTuiAppLogTarget, std::string(prefix.empty() ? report.sentence() : prefix),
            {{"error", report.render_detailed()}});
  set_status_error(prefix.empty() ? text : fmt::format("{}: {}", prefix, text));
}

// `failure` is a format string with one {} for the load error. It is parsed only at run time, so a
// malformed one throws instead of failing to compile. On failure serving.config keeps its old
// value.
bool App::reload_config(std::string_view failure) {
  auto loaded = env.load_config(config_path);
  if (!loaded) {
    set_status_error(fmt::format(fmt::runtime(failure), loaded.error().what()));
    return false;
  }
  serving.config = std::move(*loaded);
  clamp_settings_row();
  return true;
}

void App::clamp_settings_row() {
  const std::size_t rows = visible_settings_rows(config()).size();
  // Needs at least one visible row, since 0 - 1 wraps round to the largest size_t. With 5 rows, a
  // settings_row of 7 becomes 4.
  settings_row = std::min(settings_row, rows - 1);
}

// The pointer leads into `mode` and is good only until the mode is replaced.
TextInput* App::open_text_input() {
  if (auto* editing = std::get_if<app_mode::EditField>(&mode)) return &editing->input;
  if (auto* custom = std::get_if<app_mode::EditCustomCommand>(&mode)) return &custom->input;
  return nullptr;
}

void App::text_entered(std::string_view text) {
  if (auto* input = open_text_input()) insert_text(*input, text);
}

// Both waits must be over: the period since the last success and the hold set after an answer that
// was too large. With neither set, a refresh is due at once.
bool App::dashboard_refresh_due() const {
  const auto now = clock().now();
  if (last_refresh && now - *last_refresh < kDashboardRefreshPeriod) return false;
  if (refresh_held_until && now < *refresh_held_until) return false;
  return true;
}

Effects App::save_config() {
  if (auto saved = config::save_config_form(form); !saved) {
    // Drop the refused edit so the form matches the file again; when even
    // that read fails, the edited form is all there is.
    if (auto reread = config::load_config_form(config_path)) form = std::move(*reread);
    set_status_error(saved.error().sentence());
    return {};
  }
  // If this read fails, the file has the new values while serving.config still has the old ones,
  // so nothing is applied. reload_config has already set the status.
  if (!reload_config("saved, but reload failed: {}")) return {};
  // The credentials change only through pairing and removal, never by a save.
  if (!credentials()) {
    set_status("saved");
    return {};
  }
  // No status is set here; config_applied reports once the effect has run.
  return effect::ApplyConfig{};
}

// Three outcomes: an error, true for a core that was started, and false for none. After a lost
// lock, false is shown as an error, because the user would otherwise take the saved settings to be
// in use.
void App::config_applied(Result<bool> started) {
  if (!started) {
    set_status_failure("saved, but the serving core did not restart", started.error());
  } else if (*started) {
    set_status("saved and applied");
  } else if (lock_lost_) {
    set_status_error("saved; not serving: the instance lock was lost");
  } else {
    set_status("saved");
  }
}

Effects App::start_pairing_task() {
  if (service_request_pending()) return {};
  if (!reload_config("config reload failed: {}")) return {};
  // Checked before the request is sent, so a configuration that cannot be saved stops the pairing
  // before the service hears of it.
  if (auto savable = config::check_config_savable(config_path, env.instance_lock); !savable) {
    set_status_failure("no pairing started", savable.error());
    return {};
  }
  return effect::SendRequest{
      service_request::PairingStart{http::trim_base_url(config().tessil.storage_url)}};
}

void App::credentials_changed() {
  // A refresh under way was sent with the old credentials, so its task is dropped rather than left
  // to answer.
  refreshing_.reset();
  dashboard_answered = false;
}

std::optional<ServiceRequestKind> App::request_under_way() const {
  if (!request_) return std::nullopt;
  return request_->kind;
}

namespace {

constexpr std::string_view kRestartUnderWay = "restarting the serving core...";
constexpr std::string_view kRestartFinishing = "finishing the restart of the serving core...";

}  // namespace

void App::interrupted() {
  // The first interrupt during a wait only sets the flag and shows the notice; the second finds
  // the flag set and quits. Starting or finishing a request or a restart clears the flag, so the
  // next wait again takes two.
  if (keys_wait() && !interrupt_waiting_) {
    interrupt_waiting_ = true;
    set_status(
        fmt::format("{} Ctrl+C again quits at once",
                    request_ ? service_request_finishing(request_->kind) : kRestartFinishing));
    return;
  }
  if (request_) quit_during_ = request_->kind;
  should_quit = true;
}

// Unlike interrupted, this quits on the first call, even while a request is under way.
void App::quit_signalled() {
  if (request_) quit_during_ = request_->kind;
  should_quit = true;
}

void App::key_waits(const term::KeyEvent& key) {
  // Only a Press counts; otherwise the repeats of a held Ctrl+C could pass for the second one,
  // which quits.
  if (!keys_wait() || key.kind != term::KeyKind::Press) return;
  if (key.ctrl && key.is_char(U'c')) {
    interrupted();
  } else if ((key.is_char(U'q') || key.code.key == term::Key::Esc) && !interrupt_waiting_) {
    // The pairing popup takes no q: it would not quit after the answer.
    if (key.is_char(U'q') && std::holds_alternative<app_mode::Pairing>(mode)) return;
    set_status(
        std::string(request_ ? service_request_finishing(request_->kind) : kRestartFinishing));
  }
}

void App::request_started(RequestUnderWay started) {
  // Read before `started` is moved from.
  const ServiceRequestKind kind = started.kind;
  request_.emplace(std::move(started));
  interrupt_waiting_ = false;
  // A poll comes every second or so; the popup's spinner shows it.
  if (kind != ServiceRequestKind::PairingPoll)
    set_status(std::string(service_request_under_way(kind)));
}

std::optional<RequestUnderWay> App::take_finished_request() {
  if (!request_ || !request_->task.is_finished()) return std::nullopt;
  interrupt_waiting_ = false;
  // A moved-from optional stays engaged, so a plain move would leave request_under_way reporting a
  // request that has been taken. The exchange empties the slot.
  return std::exchange(request_, std::nullopt);
}

asio::awaitable<void> App::until_request_ended() {
  // With nothing under way this completes at once instead of waiting, as do the similar waits for
  // a restart, a copy and a refresh.
  if (request_) co_await request_->task.ready();
}

void App::update_available(std::string version) {
  update_notice = std::move(version);
}

std::string App::take_terminal_output() {
  // Leaves the buffer empty, so a sequence is handed out for writing only once.
  return std::exchange(terminal_output, {});
}

std::optional<BrowserAction> App::take_browser_action() {
  return std::exchange(browser_action, std::nullopt);
}

void App::installation_started(agent::DetectedAgent agent, InstallTask task) {
  mode = app_mode::Installing{std::move(agent), std::move(task)};
}

std::optional<app_mode::Installing> App::take_finished_installation() {
  auto* installing = std::get_if<app_mode::Installing>(&mode);
  if (!installing || !installing->task.is_finished()) return std::nullopt;
  // Moved out first, because assigning `mode` destroys what `installing` points to.
  app_mode::Installing done = std::move(*installing);
  mode = app_mode::Idle{};
  return done;
}

void App::lock_watch_started(async::Task<config::LockError> watch) {
  lock_watch_.emplace(std::move(watch));
}

std::optional<async::Task<config::LockError>> App::take_finished_lock_watch() {
  if (!lock_watch_ || !lock_watch_->is_finished()) return std::nullopt;
  return std::exchange(lock_watch_, std::nullopt);
}

void App::restart_started(RestartUnderWay started) {
  restart_.emplace(std::move(started));
  interrupt_waiting_ = false;
  set_status(std::string(kRestartUnderWay));
}

std::optional<RestartUnderWay> App::take_finished_restart() {
  if (!restart_ || !restart_->task.is_finished()) return std::nullopt;
  interrupt_waiting_ = false;
  return std::exchange(restart_, std::nullopt);
}

// Gives out the restart even if it is still running, unlike take_finished_restart. Its credentials
// are cleared first, so that it does not bring up a new core while the caller is stopping.
std::optional<RestartUnderWay> App::take_restart_to_stop() {
  if (!restart_) return std::nullopt;
  restart_->next->credentials.reset();
  return std::exchange(restart_, std::nullopt);
}

asio::awaitable<void> App::until_restart_ended() {
  if (restart_) co_await restart_->task.ready();
}

void App::instance_lock_lost(const config::LockError& lost) {
  // From here on serving_restarting passes no credentials, and config_applied reports a save that
  // started no core as not serving.
  lock_lost_ = true;
  // A restart that has not started its core yet starts none.
  if (restart_) restart_->next->credentials.reset();
  log::error(kTuiAppLogTarget, "the instance lock was lost; serving stops",
             {{"error", lost.line()}});
  set_status_error(lost.line());
}

std::optional<daemon::DaemonHandle> App::take_daemon() {
  return std::exchange(serving.daemon, std::nullopt);
}

// Moves the running core out but copies the configuration and credentials. The App has no daemon
// until serving_restarted puts one back, which may also be none.
daemon::ServingState App::serving_restarting() {
  // A new core has a new agent child: the next refresh looks for it.
  last_process_lookup.reset();
  // With the lock lost, another process serves this configuration.
  return daemon::ServingState{take_daemon(), serving.config,
                              lock_lost_ ? std::nullopt : serving.credentials};
}

void App::serving_restarted(std::optional<daemon::DaemonHandle> daemon) {
  serving.daemon = std::move(daemon);
}

Result<http::Client> build_dashboard_client(http::ClientOptions options) {
  // These three limits replace whatever the caller set; the other options pass through unchanged.
  options.connect_timeout = std::chrono::seconds(10);
  options.default_time_limit = std::chrono::seconds(30);
  options.idle_connection_limit = std::chrono::seconds(20);
  return http::Client(std::move(options));
}

std::optional<api::ApiClient> app_api_client(const App& app) {
  if (!app.credentials()) return std::nullopt;
  return api::ApiClient::with_client(app.config().tessil, app.credentials()->token,
                                     app.dashboard_client);
}

std::optional<std::size_t> find_agent_choice(const std::vector<agent::DetectedAgent>& agents,
                                             std::string_view command,
                                             const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < agents.size(); ++i) {
    // The whole argument list must match in order, so the same command with one extra argument is
    // a different agent. Of equal entries the first wins.
    if (agents[i].command == command && agents[i].args == args) return i;
  }
  return std::nullopt;
}

asio::awaitable<Result<App>> new_app(std::filesystem::path config_path, LogBuffer log_buffer,
                                     AppEnv env) {
  // Only members left unset get the real implementation, so a caller can supply its own for each.
  // This comes before the first use of env below.
  if (!env.load_config) env.load_config = config::load_config;
  if (!env.hostname) env.hostname = api::machine_hostname;
  if (!env.executor) env.executor = co_await asio::this_coro::executor;
  if (!env.opener) env.opener = platform::self_exe_path();

  auto loaded = env.load_config(config_path);
  if (!loaded) co_return std::unexpected(loaded.error().report());
  config::Config config = std::move(*loaded);

  // A token of another form counts as unpaired although the file has one.
  std::optional<config::HarnessCredentials> credentials;
  if (config.credentials && config::has_service_token_form(config.credentials->token))
    credentials = config.credentials;

  auto form = config::load_config_form(config_path);
  if (!form) co_return std::unexpected(std::move(form.error()));

  if (!env.detection) env.detection = agent::DetectionEnvironment::probe();
  auto detected = agent::detect_agents(*env.detection);

  auto hostname = co_await env.hostname();
  // A failed lookup and an empty name both fall back to "tessild"; neither stops the start.
  std::string machine_name = hostname && !hostname->empty() ? *hostname : "tessild";

  // Taken from env while it is still here; it is moved into the App below.
  http::ClientOptions options = env.dashboard_options_in_force();
  auto client = build_dashboard_client(std::move(options));
  if (!client)
    co_return std::unexpected(
        std::move(client.error().context("could not build the dashboard's HTTP client")));

  std::optional<std::filesystem::path> update_log;
  // Without a path the App simply has no update log file; this is no reason to fail.
  if (auto log = update::update_log_path()) update_log = log->path;

  App app(std::move(*client), std::move(env));
  app.config_path = std::move(config_path);
  app.serving = daemon::ServingState{std::nullopt, std::move(config), std::move(credentials)};
  app.form = std::move(*form);
  app.machine_name = std::move(machine_name);
  app.detected_agents = std::move(detected);
  app.update_log_file = std::move(update_log);
  app.log_buffer = std::move(log_buffer);
  app.pid = static_cast<std::uint32_t>(platform::current_pid());
  co_return app;
}

namespace {

// A copy belongs to the popup that shows its code.
bool copy_still_shown(const App& app, const ClipboardCopy& copy) {
  const auto* pairing = std::get_if<app_mode::Pairing>(&app.mode);
  return pairing && pairing->pairing.code == copy.text;
}

}  // namespace

void App::copy_started(ClipboardCopy started) {
  // Replaces a copy still under way, whose task is destroyed with it.
  copying_.emplace(std::move(started));
}

std::optional<ClipboardCopy> App::take_finished_copy() {
  if (!copying_) return std::nullopt;
  // Its outcome would replace a newer status and name a code no longer
  // shown; dropping the task ends its command.
  if (!copy_still_shown(*this, *copying_)) {
    copying_.reset();
    return std::nullopt;
  }
  if (!copying_->task.is_finished()) return std::nullopt;
  return std::exchange(copying_, std::nullopt);
}

void App::clipboard_copied(const std::string& text, bool copied) {
  if (copied) {
    set_status("copied " + text);
    return;
  }
  // The OSC 52 sequence asks the terminal itself to set the clipboard. Nothing here learns whether
  // it did, so the status still tells the user to select the code by hand. It is appended, to keep
  // output not yet taken.
  terminal_output += platform::osc52_sequence(text);
  set_status_error(std::string(kCopyFailed));
}

asio::awaitable<void> App::until_copy_ended() {
  // A copy whose popup has closed is not waited for; take_finished_copy drops it.
  if (copying_ && copy_still_shown(*this, *copying_)) co_await copying_->task.ready();
}

void App::dashboard_fetched(Result<Dashboard> fetched, bool too_large) {
  // A failure counts as an answer too, but only a success replaces the dashboard, so the last good
  // figures stay.
  dashboard_answered = true;
  // Cleared for every answer; only a download that was too large sets it again below.
  refresh_held_until.reset();
  if (fetched) {
    dashboard = std::move(*fetched);
    last_refresh = clock().now();
    // Removes only a refresh failure; any other message on the line stays.
    if (shows_refresh_failure(*this)) status.reset();
    return;
  }
  // Once per spell: while the line still shows a refresh failure, a new one
  // only replaces its text.
  if (!shows_refresh_failure(*this))
    log::warn(kTuiAppLogTarget, "could not refresh the dashboard",
              {{"error", fetched.error().render_plain()}});
  set_status_error(fmt::format("{}: {}", kRefreshFailed, report_text(fetched.error())));
  // Other failures are cheap to retry on the next tick; this one would be
  // the same download again.
  if (too_large) refresh_held_until = clock().now() + kDashboardRefreshPeriod;
}

std::optional<DashboardQuery> App::dashboard_refresh_began() {
  DashboardQuery query;
  // Between two lookups the last result stands.
  if (daemon() && daemon()->is_running()) {
    if (process_lookup_due(last_process_lookup, clock().now())) {
      query.lookup_program = config().harness.command;
      // One clock reading serves as the lookup's ticket. Say a lookup begins at 100 and a restart
      // then clears last_process_lookup: whether that is still empty or a new lookup has set it to
      // 105, dashboard_refreshed finds no match for 100 and drops the old process.
      query.lookup_began = last_process_lookup = clock().now();
    }
  } else {
    // Without a running core there is no agent child to show. Clearing the time as well makes the
    // lookup start afresh when a core is back.
    harness_process.reset();
    last_process_lookup.reset();
  }
  query.client = app_api_client(*this);
  // Without credentials the figures of an earlier pairing must not stay on screen. A process
  // lookup can still be due, so the query is given up only when that is missing too.
  if (!query.client) dashboard = Dashboard{};
  if (!query.client && !query.lookup_program) return std::nullopt;
  return query;
}

void App::dashboard_refresh_started(DashboardRefresh started) {
  refreshing_.emplace(std::move(started));
}

std::optional<DashboardRefresh> App::take_finished_refresh() {
  if (!refreshing_ || !refreshing_->task.is_finished()) return std::nullopt;
  return std::exchange(refreshing_, std::nullopt);
}

// The two halves are judged apart: the process by its lookup time, the fetched figures by
// credentials and service. Two empty credentials would compare equal, so their presence is tested
// as well. A stale answer leaves the status and the refresh times as they were.
void App::dashboard_refreshed(const DashboardRefresh& done, DashboardAnswer answer) {
  // A new core since the lookup began looks for its own child.
  if (answer.process && last_process_lookup == done.lookup_began)
    harness_process = std::move(*answer.process);
  // Sent for other credentials or another service: it says nothing of these.
  if (answer.fetched && credentials() && done.credentials == credentials() &&
      done.service == config().tessil)
    dashboard_fetched(std::move(*answer.fetched), answer.too_large);
}

asio::awaitable<void> App::until_refresh_ended() {
  if (refreshing_) co_await refreshing_->task.ready();
}

}  // namespace tessild::tui
