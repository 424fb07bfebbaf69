#include "tui/app.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "api/pairing.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "config/load.hpp"
#include "config/token_form.hpp"
#include "platform/process.hpp"
#include "platform/self_exe.hpp"
#include "tui/effect.hpp"
#include "tui/settings_form.hpp"
#include "tui/unfinished.hpp"
#include "update/update_log.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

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
  log::warn(kTuiAppLogTarget, std::string(prefix.empty() ? report.sentence() : prefix),
            {{"error", report.render_detailed()}});
  set_status_error(prefix.empty() ? text : fmt::format("{}: {}", prefix, text));
}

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
  settings_row = std::min(settings_row, rows - 1);
}

TextInput* App::open_text_input() {
  if (auto* editing = std::get_if<app_mode::EditField>(&mode)) return &editing->input;
  if (auto* custom = std::get_if<app_mode::EditCustomCommand>(&mode)) return &custom->input;
  return nullptr;
}

void App::text_entered(std::string_view text) {
  if (auto* input = open_text_input()) insert_text(*input, text);
}

bool App::dashboard_refresh_due() const {
  const auto now = clock().now();
  if (last_refresh && now - *last_refresh < kDashboardRefreshPeriod) return false;
  if (refresh_held_until && now < *refresh_held_until) return false;
  return true;
}

Effects App::started() {
  if (auto note = take_unfinished_request(config_path)) set_status_error(std::move(*note));
  Effects effects;
  if (credentials()) effects.push_back(effect::StartServing{});
  // Under way while the first frame shows.
  effects.push_back(effect::RefreshDashboard{});
  return effects;
}

Effects App::ticked() {
  ++tick;
  Effects effects;
  if (std::holds_alternative<app_mode::Pairing>(mode)) effects = pairing_poll_step();
  if (std::holds_alternative<app_mode::Idle>(mode) && dashboard_refresh_due())
    effects.push_back(effect::RefreshDashboard{});
  return effects;
}

void App::interrupted() {
  if (request_ && !interrupt_waiting_) {
    interrupt_waiting_ = true;
    set_status(
        fmt::format("{} Ctrl+C again quits at once", service_request_finishing(request_->kind)));
    return;
  }
  if (request_) quit_during_ = request_->kind;
  should_quit = true;
}

void App::key_waits(const term::KeyEvent& key) {
  if (!request_ || key.kind != term::KeyKind::Press) return;
  if (key.ctrl && key.is_char(U'c')) {
    interrupted();
  } else if ((key.is_char(U'q') || key.code.key == term::Key::Esc) && !interrupt_waiting_) {
    set_status(std::string(service_request_finishing(request_->kind)));
  }
}

void App::request_started(RequestUnderWay started) {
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
  return std::exchange(request_, std::nullopt);
}

Effects App::request_finished(ServiceRequestKind kind, ServiceAnswer answer) {
  switch (kind) {
    case ServiceRequestKind::PairingStart:
      pairing_started(std::get<Result<records::CreatedPairing>>(std::move(answer)));
      break;
    case ServiceRequestKind::PairingPoll:
      return pairing_polled(std::get<Result<api::PairingPoll>>(std::move(answer)));
    case ServiceRequestKind::Removal:
      return harness_removed(std::get<Status>(std::move(answer)));
  }
  return {};
}

asio::awaitable<void> App::until_request_ended() {
  if (request_) co_await request_->task.ready();
}

void App::update_available(std::string version) {
  update_notice = std::move(version);
}

std::string App::take_terminal_output() {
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
  app_mode::Installing done = std::move(*installing);
  mode = app_mode::Idle{};
  return done;
}

std::optional<daemon::DaemonHandle> App::take_daemon() {
  return std::exchange(serving.daemon, std::nullopt);
}

daemon::ServingState App::serving_restarting() {
  // A new core has a new agent child: the next refresh looks for it.
  last_process_lookup.reset();
  return daemon::ServingState{take_daemon(), serving.config, serving.credentials};
}

void App::serving_restarted(std::optional<daemon::DaemonHandle> daemon) {
  serving.daemon = std::move(daemon);
}

Result<http::Client> build_dashboard_client(http::ClientOptions options) {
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
    if (agents[i].command == command && agents[i].args == args) return i;
  }
  return std::nullopt;
}

asio::awaitable<Result<App>> new_app(std::filesystem::path config_path, LogBuffer log_buffer,
                                     AppEnv env) {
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
  std::string machine_name = hostname && !hostname->empty() ? *hostname : "tessild";

  http::ClientOptions options = env.dashboard_options_in_force();
  auto client = build_dashboard_client(std::move(options));
  if (!client)
    co_return std::unexpected(
        std::move(client.error().context("could not build the dashboard's HTTP client")));

  std::optional<std::filesystem::path> update_log;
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

}  // namespace tessild::tui
