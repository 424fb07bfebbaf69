/*
 * Gathers what one dashboard refresh shows: optionally the agent's child process, then the
 * harness, its agents and its sessions from the service. The three requests run one after another
 * through a shared GET helper that separates a failure, an answer of "nothing there" and a parsed
 * record. The first failure ends the fetch, and the process found before it stays in the answer.
 */
#include "tui/dashboard.hpp"

#include <utility>

#include <fmt/format.h>

#include "api/harness_lookup.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "http/error.hpp"
#include "http/status.hpp"
#include "tui/process_lookup.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

namespace {

// Declared without a body, so a fetch for a type that has no specialization below fails to
// compile.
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

}  // namespace

// The outer Result carries a failure, the inner optional whether there was a record. `action`
// completes the error sentences, as in "could not reach the service to list sessions: ...", so it
// has to be a verb phrase.
template <class T>
asio::awaitable<Result<std::optional<T>>> get_dashboard_json(const api::ApiClient& client,
                                                             std::string action, std::string path,
                                                             FetchNotes* notes) {
  auto request = client.request("GET", path);
  request.time_limit = kDashboardRequestLimit;
  auto sent = co_await client.http.send(std::move(request));
  if (!sent) co_return failf("could not reach the service to {}: {}", action, sent.error().what());
  http::Response& response = *sent;
  const int status = response.status();
  // Has to come before the range check below, which would turn both statuses into errors. The
  // caller decides what the missing record means.
  if (status == 401 || status == 404) co_return std::optional<T>();
  if (status < 200 || status > 299) {
    auto text = co_await api::stream::error_body_text(response);
    co_return failf("the service answered {} to {}: {}", http::status_text(status), action, text);
  }
  const std::string unreadable = fmt::format("could not read the service's answer to {}", action);
  auto body = co_await response.read_all(api::stream::kLookupBodyBytes);
  if (!body) {
    // Only a successful answer whose body exceeds the limit sets the flag, which a caller passing
    // null does without. The kind is read before the next line moves the error away.
    if (notes && body.error().kind() == http::Error::Kind::TooLarge) notes->too_large = true;
    co_return std::unexpected(std::move(body.error().report().context(unreadable)));
  }
  auto record = Reader<T>::read(*body);
  if (!record) co_return std::unexpected(std::move(record.error().report().context(unreadable)));
  co_return std::optional<T>(std::move(*record));
}

// The template's body is visible only in this source file, so other files can link just these
// three types. A new record type needs a Reader and an instantiation here.
template asio::awaitable<Result<std::optional<records::Harness>>>
get_dashboard_json<records::Harness>(const api::ApiClient&, std::string, std::string, FetchNotes*);
template asio::awaitable<Result<std::optional<std::vector<records::HarnessAgent>>>>
get_dashboard_json<std::vector<records::HarnessAgent>>(const api::ApiClient&, std::string,
                                                       std::string, FetchNotes*);
template asio::awaitable<Result<std::optional<std::vector<records::HarnessSession>>>>
get_dashboard_json<std::vector<records::HarnessSession>>(const api::ApiClient&, std::string,
                                                         std::string, FetchNotes*);

asio::awaitable<Result<Dashboard>> fetch_dashboard(const api::ApiClient& client,
                                                   FetchNotes* notes) {
  auto harness = co_await get_dashboard_json<records::Harness>(client, "identify the harness",
                                                               "/harnesses/me", notes);
  if (!harness) co_return std::unexpected(std::move(harness.error()));
  // Without a harness the two lists are not requested, and the empty dashboard counts as a
  // success.
  if (!*harness) co_return Dashboard{};
  auto agents = co_await get_dashboard_json<std::vector<records::HarnessAgent>>(
      client, "list bound agents", "/harnesses/me/agents", notes);
  if (!agents) co_return std::unexpected(std::move(agents.error()));
  auto sessions = co_await get_dashboard_json<std::vector<records::HarnessSession>>(
      client, "list sessions", "/harnesses/me/sessions", notes);
  if (!sessions) co_return std::unexpected(std::move(sessions.error()));
  Dashboard dashboard;
  dashboard.harness = std::move(**harness);
  // A list answered with 401 or 404 stays at its default while the harness is still shown; any
  // other failure above has already discarded the whole dashboard.
  if (*agents) dashboard.agents = std::move(**agents);
  if (*sessions) dashboard.sessions = std::move(**sessions);
  co_return dashboard;
}

// The client, program and path are taken by value, so the coroutine's frame owns them across its
// suspensions. The clock is only referenced and has to outlive the task.
asio::awaitable<DashboardAnswer> ask_for_dashboard(std::optional<api::ApiClient> client,
                                                   std::optional<std::string> lookup_program,
                                                   std::optional<std::string> path,
                                                   async::Clock& clock) {
  DashboardAnswer answer;
  // First, and kept whatever the requests do.
  if (lookup_program) {
    // Named first: g++ 12 destroys temporaries inside a co_await twice.
    auto found = find_child_process(std::move(*lookup_program), std::move(path), clock);
    answer.process = co_await std::move(found);
  }
  if (client) {
    FetchNotes notes;
    answer.fetched = co_await fetch_dashboard(*client, &notes);
    // Copied whether or not the fetch succeeded, since the flag is set only on a fetch that fails.
    answer.too_large = notes.too_large;
  }
  co_return answer;
}

}  // namespace tessild::tui
