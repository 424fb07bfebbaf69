// Carrying out a trigger plan: the workspace check, the session request,
// the wait for the runtime gateway and the prompt action.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "api/agent_session.hpp"
#include "api/api_client.hpp"
#include "base/async/clock.hpp"
#include "base/log.hpp"
#include "base/report.hpp"
#include "daemon/runtime_start.hpp"
#include "daemon/trigger_plan.hpp"
#include "json/uuid.hpp"
#include "records/agent_session_request.hpp"

namespace tessild::daemon {

inline constexpr std::string_view kWorkspaceRefusal =
    "this machine does not manage repositories; choose a Trovik agent in tessild";

// What trigger handling needs, built once per start of the serving core.
struct DispatchContext {
  api::ApiClient client;  // on api_url; every session call goes through it
  std::filesystem::path workspace;
  std::optional<std::string> repo_url;  // of the workspace section
  RuntimeHandle runtime;                // dropping the context aborts the bridge
  // The gateway wait and the retry waits; the time limits of the requests
  // run on the HTTP client's own clock.
  async::ClockRef clock;
};

namespace dispatch_error {
struct WorkspacePreparation {
  std::string text;
  bool operator==(const WorkspacePreparation&) const = default;
};
struct Session {
  api::AgentSessionError error;
};
// The cause is kept for whoever looks at the value; the text hides it.
struct Gateway {
  GatewayWaitError cause;
  bool operator==(const Gateway&) const = default;
};
}  // namespace dispatch_error

struct DispatchError : std::variant<dispatch_error::WorkspacePreparation, dispatch_error::Session,
                                    dispatch_error::Gateway> {
  using WorkspacePreparation = dispatch_error::WorkspacePreparation;
  using Session = dispatch_error::Session;
  using Gateway = dispatch_error::Gateway;
  using variant::variant;

  // "workspace preparation failed: {}", the session error's own text, or
  // "failed to dial the runtime gateway".
  std::string what() const;
  static constexpr std::string_view type_name = "tessild::daemon::DispatchError";
  Report report() const { return Report(what(), std::string(type_name)); }
};

template <class T>
using DispatchResult = std::expected<T, DispatchError>;

// The workspace path as text (U+FFFD for bytes that are not UTF-8). A
// repository asked for must be the configured one, byte for byte: this
// machine checks out nothing itself. The session id is not looked at.
DispatchResult<std::string> prepare_workspace(const DispatchContext& context,
                                              const json::Uuid& session_id,
                                              const std::optional<std::string>& repo_url);

// The session requests of the two plans that open one.
records::CreateAgentSessionRequest new_session_request(const plan::NewSession& plan,
                                                       const json::Uuid& session_id,
                                                       std::string workspace,
                                                       const std::optional<std::string>& repo_url);
records::CreateAgentSessionRequest requested_session_request(
    const plan::RequestedSession& plan, std::string workspace,
    const std::optional<std::string>& configured_repo_url);

// The steps of each plan; records go through `span`.
boost::asio::awaitable<DispatchResult<void>> dispatch_new_session(DispatchContext& context,
                                                                  plan::NewSession plan,
                                                                  const log::Span& span);
boost::asio::awaitable<DispatchResult<void>> dispatch_requested_session(DispatchContext& context,
                                                                        plan::RequestedSession plan,
                                                                        const log::Span& span);
boost::asio::awaitable<DispatchResult<void>> dispatch_existing_session(DispatchContext& context,
                                                                       plan::ExistingSession plan,
                                                                       const log::Span& span);

}  // namespace tessild::daemon
