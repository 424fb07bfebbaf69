#include "tui/dashboard.hpp"

#include <utility>

#include <fmt/format.h>

#include "api/harness_lookup.hpp"
#include "api/http/status.hpp"
#include "base/log.hpp"
#include "tui/process_lookup.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

namespace {

constexpr std::string_view REFRESH_FAILED = "refresh failed";

template <class T>
struct Reader;
template <>
struct Reader<records::Harness> {
  static json::Read<records::Harness> read(std::string_view text) {
    return records::read_harness(text);
  }
};
template <>
struct Reader<std::vector<records::HarnessAgent>> {
  static json::Read<std::vector<records::HarnessAgent>> read(std::string_view text) {
    return records::read_harness_agent_list(text);
  }
};
template <>
struct Reader<std::vector<records::HarnessSession>> {
  static json::Read<std::vector<records::HarnessSession>> read(std::string_view text) {
    return records::read_harness_session_list(text);
  }
};

bool shows_refresh_failure(const App& app) {
  return app.status && app.status->starts_with(REFRESH_FAILED);
}

}  // namespace

template <class T>
asio::awaitable<Result<std::optional<T>>> get_dashboard_json(const api::ApiClient& client,
                                                             std::string action, std::string path) {
  auto request = client.request("GET", path);
  request.time_limit = DASHBOARD_REQUEST_LIMIT;
  auto sent = co_await client.http.send(std::move(request));
  if (!sent) co_return failf("could not reach the service to {}: {}", action, sent.error().what());
  api::http::Response& response = *sent;
  const int status = response.status();
  if (status == 401 || status == 404) co_return std::optional<T>();
  if (status < 200 || status > 299) {
    auto text = co_await api::stream::error_body_text(response);
    co_return failf("the service answered {} to {}: {}", api::http::status_text(status), action,
                    text);
  }
  const std::string unreadable = fmt::format("could not read the service's answer to {}", action);
  auto body = co_await response.read_all(api::stream::LOOKUP_BODY_BYTES);
  if (!body) co_return std::unexpected(std::move(body.error().report().context(unreadable)));
  auto record = Reader<T>::read(*body);
  if (!record) co_return std::unexpected(std::move(record.error().to_report().context(unreadable)));
  co_return std::optional<T>(std::move(*record));
}

template asio::awaitable<Result<std::optional<records::Harness>>>
get_dashboard_json<records::Harness>(const api::ApiClient&, std::string, std::string);
template asio::awaitable<Result<std::optional<std::vector<records::HarnessAgent>>>>
get_dashboard_json<std::vector<records::HarnessAgent>>(const api::ApiClient&, std::string,
                                                       std::string);
template asio::awaitable<Result<std::optional<std::vector<records::HarnessSession>>>>
get_dashboard_json<std::vector<records::HarnessSession>>(const api::ApiClient&, std::string,
                                                         std::string);

asio::awaitable<Result<Dashboard>> fetch_dashboard(const api::ApiClient& client) {
  auto harness = co_await get_dashboard_json<records::Harness>(client, "identify the harness",
                                                               "/harnesses/me");
  if (!harness) co_return std::unexpected(std::move(harness.error()));
  if (!*harness) co_return Dashboard{};
  auto agents = co_await get_dashboard_json<std::vector<records::HarnessAgent>>(
      client, "list bound agents", "/harnesses/me/agents");
  if (!agents) co_return std::unexpected(std::move(agents.error()));
  auto sessions = co_await get_dashboard_json<std::vector<records::HarnessSession>>(
      client, "list sessions", "/harnesses/me/sessions");
  if (!sessions) co_return std::unexpected(std::move(sessions.error()));
  Dashboard dashboard;
  dashboard.harness = std::move(**harness);
  if (*agents) dashboard.agents = std::move(**agents);
  if (*sessions) dashboard.sessions = std::move(**sessions);
  co_return dashboard;
}

asio::awaitable<void> refresh_dashboard(App& app) {
  // First, and kept whatever the requests do.
  if (app.daemon() && app.daemon()->is_running()) {
    app.harness_process =
        co_await find_child_process(app.config().harness.command, app.env.path, app.clock());
  } else {
    app.harness_process.reset();
  }
  auto client = app_api_client(app);
  if (!client) {
    app.dashboard = Dashboard{};
    co_return;
  }
  auto fetched = co_await fetch_dashboard(*client);
  if (fetched) {
    app.dashboard = std::move(*fetched);
    app.last_refresh = app.clock().now();
    if (shows_refresh_failure(app)) app.status.reset();
    co_return;
  }
  // Once per spell: while the line still shows a refresh failure, a new one
  // only replaces its text.
  if (!shows_refresh_failure(app))
    log::warn(DASHBOARD_TARGET, "could not refresh the dashboard",
              {{"error", fetched.error().render_plain()}});
  app.status = fmt::format("{}: {}", REFRESH_FAILED, fetched.error().sentence());
  app.status_is_error = true;
}

}  // namespace tessild::tui
