// Opening an agent session for a trigger and posting the prompt action to
// it. Both calls go to the client on `api_url`, on behalf of one service
// user; their errors are values the caller logs or acts upon.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.hpp"
#include "base/async/clock.hpp"
#include "base/log.hpp"
#include "base/report.hpp"
#include "http/error.hpp"
#include "json/uuid.hpp"
#include "records/agent_session.hpp"
#include "records/agent_session_request.hpp"
#include "records/identity.hpp"
#include "records/trigger_context.hpp"

namespace tessild::api {

inline constexpr std::string_view kRefusedCredentialsMessage =
    "the server refused this harness's credentials; press p to re-pair";
inline constexpr std::string_view kThreadSessionExistsMessage =
    "this agent already has a session for this thread";

namespace agent_session_error {
// Not built, not sent, no answer, or a success answer that does not read.
struct Http {
  http::Error error;
  bool operator==(const Http&) const = default;
};
// The thread has a session already; its id when the service names it.
struct Conflict {
  std::optional<json::Uuid> session_id;
  bool operator==(const Conflict&) const = default;
};
// Any other answer: its status and its body as text.
struct Status {
  int status = 0;
  std::string body;
  bool operator==(const Status&) const = default;
};
}  // namespace agent_session_error

struct AgentSessionError : std::variant<agent_session_error::Http, agent_session_error::Conflict,
                                        agent_session_error::Status> {
  using Http = agent_session_error::Http;
  using Conflict = agent_session_error::Conflict;
  using Status = agent_session_error::Status;
  using variant::variant;

  // The conflict's text never shows the session id.
  std::string what() const;
  static constexpr std::string_view type_name = "tessild::api::AgentSessionError";
  Report report() const { return Report(what(), std::string(type_name)); }
};

template <class T>
using AgentSessionResult = std::expected<T, AgentSessionError>;

// The retry of a session request: only one with both an id and a thread is
// sent again, 200 ms and then 400 ms after a failure that may pass.
struct SessionRetryPolicy {
  static constexpr std::uint64_t kStart = 2;
  static constexpr std::uint64_t kBase = 2;
  static constexpr std::chrono::milliseconds kFactor{100};

  std::uint32_t retries = 0;

  static SessionRetryPolicy for_request(const records::CreateAgentSessionRequest& request);

  // After attempt `attempt` (counted from 1) failed with `error`: the wait
  // before the next attempt, or nothing when the call gives up with it.
  std::optional<std::chrono::milliseconds> delay_after(const AgentSessionError& error,
                                                       std::uint32_t attempt) const;
};

// A transport failure, an unreadable success, 429 and 5xx may pass on a
// second try; a conflict or any other refusal will not.
bool may_retry(const AgentSessionError& error);

// A service that takes a request and never answers would hold trigger
// handling for good: each attempt ends after this, as an `Http` error.
inline constexpr std::chrono::seconds kSessionCallTimeLimit{60};

struct SessionCallOptions {
  // For the whole exchange of one attempt, on the HTTP client's clock.
  std::optional<async::Clock::duration> time_limit = kSessionCallTimeLimit;
  // The calls' records go through it when set.
  const log::Span* span = nullptr;
};

// POST /agent-sessions, retried by SessionRetryPolicy; the waits run on
// `clock`. Dropping the call drops a pending retry.
boost::asio::awaitable<AgentSessionResult<records::AgentSessionResponse>> create_agent_session(
    const ApiClient& client, const records::CreateAgentSessionRequest& request,
    const records::PrincipalId& for_user, async::Clock& clock, SessionCallOptions options = {});

// POST /agent-sessions/{session}/control with a prompt action; never retried.
boost::asio::awaitable<AgentSessionResult<void>> send_session_action(
    const ApiClient& client, const records::PrincipalId& for_user, json::Uuid session_id,
    std::string prompt, json::Uuid action_id, std::optional<records::TriggerContext> context,
    SessionCallOptions options = {});

}  // namespace tessild::api
