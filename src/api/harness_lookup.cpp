/*
 * Fetches this harness's records with authenticated GETs. list_agents and fetch_harness hand
 * harness_get a request, a phrase for what is being tried and the function that parses the body.
 * It sends, checks the status, reads a bounded body and parses it, in that order, and the first
 * step that fails ends the lookup with a Report that names the action.
 */
#include "api/harness_lookup.hpp"

#include <algorithm>
#include <utility>

#include "http/status.hpp"
#include "records/harness_lists.hpp"

namespace tessild::api::stream {

namespace asio = boost::asio;

namespace {

// Keeps the cause and puts the sentence over it as context.
std::unexpected<Report> over(Report cause, std::string sentence) {
  return std::unexpected(std::move(cause.context(std::move(sentence))));
}

// The action completes sentences such as "could not reach the service to list this harness's
// agents". It is a view used after suspensions, so its text must outlive the call.
template <class T>
asio::awaitable<Result<T>> harness_get(http::Request request, const ApiClient& client,
                                       std::string_view action,
                                       json::Read<T> (*read)(std::string_view)) {
  // A request made by ApiClient::request has the token header already; taking it out first avoids
  // sending it twice.
  request.headers.remove(kHarnessTokenHeader);
  request.headers.add_secret(std::string(kHarnessTokenHeader), client.token);
  // Fills a gap only: a limit set on the prepared request stands.
  if (!request.time_limit) request.time_limit = kLookupTimeLimit;
  auto sent = with_send_context(co_await client.http.send(std::move(request)),
                                fmt::format("could not reach the service to {}", action));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  http::Response& response = *sent;
  const int status = response.status();
  // Tested before the general refusal, so that the user is told to pair again instead of being
  // shown the answer's body.
  if (status == 401 || status == 403)
    co_return failf(
        "the service refused this harness's credentials ({}) while trying to {}; the harness "
        "was likely removed - press p to pair again",
        http::status_text(status), action);
  if (status < 200 || status > 299) {
    auto text = co_await error_body_text(response);
    co_return failf("the service answered {} to {}: {}", http::status_text(status), action, text);
  }
  // Shared by a body that cannot be read in full and one that does not parse; the cause beneath
  // tells them apart.
  const std::string unreadable = fmt::format("could not read the service's answer to {}", action);
  auto body = co_await response.read_all(kLookupBodyBytes);
  if (!body) co_return over(body.error().report(), unreadable);
  auto record = read(*body);
  if (!record) co_return over(record.error().report(), unreadable);
  co_return std::move(*record);
}

}  // namespace

Result<http::Response> with_send_context(http::HttpResult<http::Response> sent,
                                         std::string sentence) {
  if (!sent) return over(sent.error().report(), std::move(sentence));
  return std::move(*sent);
}

asio::awaitable<std::string> error_body_text(http::Response& response) {
  co_return co_await response.excerpt();
}

asio::awaitable<Result<std::vector<std::string>>> list_agents(const ApiClient& client) {
  auto request = client.request("GET", "/harnesses/me/agents");
  auto agents = co_await harness_get(std::move(request), client, "list this harness's agents",
                                     &records::read_harness_agent_list);
  if (!agents) co_return std::unexpected(std::move(agents.error()));
  std::vector<std::string> ids;
  ids.reserve(agents->size());
  for (const auto& agent : *agents) ids.push_back(agent.bot_id.to_string());
  std::sort(ids.begin(), ids.end());
  // std::unique removes only neighbouring duplicates, hence the sort before it: b, a, b becomes a,
  // b, b and then a, b.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  co_return ids;
}

asio::awaitable<Result<records::Harness>> fetch_harness(http::Request request,
                                                        const ApiClient& client,
                                                        std::string_view action) {
  co_return co_await harness_get(std::move(request), client, action, &records::read_harness);
}

}  // namespace tessild::api::stream
