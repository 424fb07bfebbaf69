/*
 * Opens agent sessions and posts prompts to them over HTTP, with failures returned as values.
 * create_agent_session writes its request once and then loops over create_attempt, asking
 * SessionRetryPolicy after each failure whether to go on and how long to wait; send_session_action
 * makes a single exchange. Both build their requests with json_post and leave the statuses they do
 * not treat themselves to refused. The alternative of AgentSessionError chosen where a failure
 * arises later decides whether it is retried, so picking one is more than a matter of wording.
 */
#include "api/agent_session.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/overloaded.hpp"
#include "http/status.hpp"

namespace tessild::api {

namespace asio = boost::asio;

std::string AgentSessionError::what() const {
  return std::visit(overloaded{
                        [](const Http& e) { return e.error.what(); },
                        [](const Conflict&) { return std::string(kThreadSessionExistsMessage); },
                        [](const Status& s) {
                          return "the service answered " + http::status_text(s.status) + ": " +
                                 s.body;
                        },
                    },
                    static_cast<const variant&>(*this));
}

bool may_retry(const AgentSessionError& error) {
  return std::visit(overloaded{
                        [](const AgentSessionError::Http&) { return true; },
                        [](const AgentSessionError::Conflict&) { return false; },
                        [](const AgentSessionError::Status& s) {
                          // So 503 is tried again, while 400 or 404 ends the call at once.
                          return s.status == 429 || (s.status >= 500 && s.status <= 599);
                        },
                    },
                    static_cast<const AgentSessionError::variant&>(error));
}

// Two retries mean up to three attempts. With zero, delay_after gives nothing even for the first
// failure.
SessionRetryPolicy SessionRetryPolicy::for_request(
    const records::CreateAgentSessionRequest& request) {
  // Only such a request carries an id the service can tell a repeat by.
  return {request.id && request.thread ? 2u : 0u};
}

namespace {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Tested by division before multiplying, because an unsigned product wraps silently; the check
  // for zero keeps the division valid.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

// The wait is kStart times kBase to the power attempt - 1, times kFactor. With two retries,
// attempt 1 gives 2 * 100 = 200 ms, attempt 2 gives 2 * 2 * 100 = 400 ms, and attempt 3 is past
// the count and gives nothing. Attempt 0 is refused because counting starts at 1.
std::optional<std::chrono::milliseconds> SessionRetryPolicy::delay_after(
    const AgentSessionError& error, std::uint32_t attempt) const {
  if (!may_retry(error) || attempt == 0 || attempt > retries) return std::nullopt;
  std::uint64_t multiplier = kStart;
  for (std::uint32_t i = 1; i < attempt; ++i) multiplier = saturating_mul(multiplier, kBase);
  const std::uint64_t ms = saturating_mul(multiplier, static_cast<std::uint64_t>(kFactor.count()));
  // Far beyond any retry count in use; kept within the duration's range.
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms < most ? ms : most));
}

namespace {

using SessionAttempt = AgentSessionResult<records::AgentSessionResponse>;

std::unexpected<AgentSessionError> fail(AgentSessionError error) {
  return std::unexpected(std::move(error));
}

// The client supplies the address and the token; the user, the content type and the time limit are
// added here. create_attempt passes an empty body and sets shared_body on the result instead.
http::Request json_post(const ApiClient& client, std::string_view path,
                        const records::PrincipalId& for_user, std::string body,
                        const SessionCallOptions& options) {
  auto request = client.request("POST", path);
  request.time_limit = options.time_limit;
  request.headers.add(std::string(kForUserHeader), std::string(for_user.text()));
  request.headers.add("content-type", "application/json");
  request.body = std::move(body);
  return request;
}

// Every status a call does not handle itself: the body's excerpt, and a
// word in the log when the service no longer takes the harness's token.
asio::awaitable<AgentSessionError> refused(http::Response& response, const log::Span* span) {
  auto text = co_await response.excerpt();
  const int status = response.status();
  // Only these two are logged here, but they are returned as a Status like the rest, so the caller
  // still sees them.
  if (status == 401 || status == 403)
    log::emit(log::Level::Error, kAgentSessionLogTarget, std::string(kRefusedCredentialsMessage),
              {{"status", http::status_text(status)}}, span);
  co_return AgentSessionError::Status{status, std::move(text)};
}

// One exchange, with a fresh request each time because sending consumes it; the body is only
// pointed to. The conflict is sorted out first, then success, and what remains goes to refused.
asio::awaitable<SessionAttempt> create_attempt(const ApiClient& client,
                                               const std::shared_ptr<const std::string>& body,
                                               const records::PrincipalId& for_user,
                                               const SessionCallOptions& options) {
  auto request = json_post(client, "/agent-sessions", for_user, {}, options);
  request.shared_body = body;
  auto response = co_await client.http.send(std::move(request));
  if (!response) co_return fail(AgentSessionError::Http{std::move(response.error())});
  const int status = response->status();
  if (status == 409) {
    // Whatever keeps the id from being read leaves a conflict without one.
    std::optional<json::Uuid> id;
    if (auto bytes = co_await response->read_all()) {
      if (auto answer = records::read_thread_session_exists_response(*bytes))
        id = answer->session_id;
    }
    // Still a Conflict when the body could not be read: an Http error here would count as
    // retryable and the same request would go out again.
    co_return fail(AgentSessionError::Conflict{id});
  }
  if (status >= 200 && status <= 299) {
    auto bytes = co_await response->read_all();
    // The service may have created the session already, yet this error allows a retry. That is
    // acceptable because for_request grants retries only to requests whose id lets the service
    // tell a repeat.
    if (!bytes) co_return fail(AgentSessionError::Http{std::move(bytes.error())});
    auto answer = records::read_create_agent_session_response(*bytes);
    if (!answer)
      co_return fail(AgentSessionError::Http{http::Error(
          http::Error::Kind::Decode, "could not read the created session from " + response->url() +
                                         ": " + answer.error().what())});
    co_return std::move(answer->session);
  }
  co_return fail(co_await refused(*response, options.span));
}

// The action goes once its body is written: a large prompt is not held
// twice while it is sent. The context moves in too: it may carry a
// discussion's threads.
std::string prompt_body(std::string prompt, const json::Uuid& action_id,
                        std::optional<records::TriggerContext> context) {
  // This holds only while the caller moves the prompt and the context in; a copy kept by the
  // caller would live on through the send.
  records::SessionActionRequest action;
  action.action_id = action_id;
  action.context = std::move(context);
  action.action = records::SessionAction::Prompt{std::move(prompt), std::nullopt, {}};
  return records::write_session_action_request(action);
}

}  // namespace

// The client, the user and the clock are references used again after each suspension, and the span
// is a plain pointer, so the caller keeps them alive until the call ends.
asio::awaitable<AgentSessionResult<records::AgentSessionResponse>> create_agent_session(
    const ApiClient& client, const records::CreateAgentSessionRequest& request,
    const records::PrincipalId& for_user, async::Clock& clock, SessionCallOptions options) {
  const auto policy = SessionRetryPolicy::for_request(request);
  // Written once; every attempt sends the same bytes without a copy.
  const auto body =
      std::make_shared<const std::string>(records::write_create_agent_session_request(request));
  // The policy ends the loop, which has no bound of its own. The time limit applies to each
  // attempt afresh: three attempts that all run into the default 60 s, with waits of 200 and 400
  // ms, take about 180.6 s.
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto result = co_await create_attempt(client, body, for_user, options);
    if (result) co_return result;
    auto delay = policy.delay_after(result.error(), attempt);
    // The last error is returned as it is; those of earlier attempts are discarded without a
    // record here.
    if (!delay) co_return result;
    co_await clock.sleep_for(*delay);
  }
}

// The prompt, the ids and the context are taken by value and so live in the coroutine itself; the
// client and the user are references that must outlast it.
asio::awaitable<AgentSessionResult<void>> send_session_action(
    const ApiClient& client, const records::PrincipalId& for_user, json::Uuid session_id,
    std::string prompt, json::Uuid action_id, std::optional<records::TriggerContext> context,
    SessionCallOptions options) {
  auto request =
      json_post(client, "/agent-sessions/" + session_id.to_string() + "/control", for_user,
                prompt_body(std::move(prompt), action_id, std::move(context)), options);
  auto response = co_await client.http.send(std::move(request));
  if (!response) co_return fail(AgentSessionError::Http{std::move(response.error())});
  const int status = response->status();
  // A success says all in its status; the body is not read.
  if (status >= 200 && status <= 299) co_return AgentSessionResult<void>();
  // A 409 has no special meaning for this call and comes back as a Status, not as a Conflict.
  co_return fail(co_await refused(*response, options.span));
}

}  // namespace tessild::api
