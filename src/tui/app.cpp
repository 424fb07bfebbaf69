#include "tui/app.hpp"
#include "platform/self_exe.hpp"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "api/pairing.hpp"
#include "config/load.hpp"
#include "config/token_form.hpp"
#include "update/update_log.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

json::Timestamp AppEnv::system_utc_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return json::Timestamp::from_unix(seconds.count(), static_cast<std::uint32_t>(nanos.count()));
}

std::optional<std::string> AppEnv::process_path() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  return std::string(path);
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

  http::ClientOptions options = env.dashboard_options.value_or(http::ClientOptions{*env.clock});
  auto client = build_dashboard_client(std::move(options));
  if (!client)
    co_return std::unexpected(
        std::move(client.error().context("could not build the dashboard's HTTP client")));

  std::optional<std::filesystem::path> update_log;
  if (auto log = update::update_log_path()) update_log = log->path;

  App app{
      .config_path = std::move(config_path),
      .serving = daemon::ServingState{std::nullopt, std::move(config), std::move(credentials)},
      .form = std::move(*form),
      .machine_name = std::move(machine_name),
      .dashboard_client = std::move(*client),
      .detected_agents = std::move(detected),
      .update_log_file = std::move(update_log),
      .log_buffer = std::move(log_buffer),
      .pid = static_cast<std::uint32_t>(::getpid()),
      .env = std::move(env),
  };
  co_return app;
}

}  // namespace tessild::tui
