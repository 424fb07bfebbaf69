/*
 * Carries out a dispatch plan: it creates an agent session where the plan needs one, waits for the
 * runtime gateway, then posts the prompt. A new session goes through all three steps, a requested
 * one stops after the gateway, and an existing one starts there. The first failure ends the
 * dispatch and comes back as a DispatchError that tells the step. A conflict on a new session is
 * the exception: it leads to the session already there.
 */
#include "daemon/dispatch.hpp"

#include <utility>

#include "base/log_targets.hpp"
#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "daemon/session_id.hpp"

namespace tessild::daemon {

namespace asio = boost::asio;
namespace r = records;

std::string DispatchError::what() const {
  return std::visit(
      overloaded{
          [](const WorkspacePreparation& w) { return "workspace preparation failed: " + w.text; },
          [](const Session& s) { return s.error.what(); },
          [](const Gateway&) { return std::string("failed to dial the runtime gateway"); },
      },
      static_cast<const variant&>(*this));
}

DispatchResult<std::string> prepare_workspace(const DispatchContext& context,
                                              const json::Uuid& /*session_id*/,
                                              const std::optional<std::string>& repo_url) {
  // A plan that names no repository passes. One that does must name exactly the configured one;
  // with context.repo_url unset, any named URL is refused.
  if (repo_url && (!context.repo_url || *context.repo_url != *repo_url))
    return std::unexpected<DispatchError>(
        DispatchError::WorkspacePreparation{std::string(kWorkspaceRefusal)});
  return text::utf8_lossy(context.workspace.native());
}

// Copies plan.prompt into the content, so dispatch_new_session() empties the prompt before the
// call and fills in the content afterwards.
r::CreateAgentSessionRequest new_session_request(const plan::NewSession& plan,
                                                 const json::Uuid& session_id,
                                                 std::string workspace,
                                                 const std::optional<std::string>& repo_url) {
  r::CreateAgentSessionRequest request;
  request.id = session_id;
  request.bot_id = plan.bot_id;
  request.workspace = std::move(workspace);
  request.repo_url = repo_url;
  request.owner = std::string(plan.owner.text());
  r::SessionThreadRequest thread;
  thread.reuse_origin_message = plan.reuse_origin_message;
  thread.parent = plan.parent;
  // channel_id is filled just for a channel parent; for another kind the field is left as it was.
  if (plan.parent.kind() == r::MessageParent::Kind::Channel) thread.channel_id = plan.parent.uuid();
  thread.thread_id = plan.thread_id;
  thread.message_id = plan.message_id;
  thread.content = plan.prompt;
  request.thread = std::move(thread);
  if (!plan.origin.is_unknown()) request.origin = plan.origin;
  return request;
}

// Sets no thread, unlike new_session_request(), and takes the session id from the plan.
r::CreateAgentSessionRequest requested_session_request(
    const plan::RequestedSession& plan, std::string workspace,
    const std::optional<std::string>& configured_repo_url) {
  r::CreateAgentSessionRequest request;
  request.id = plan.session_id;
  request.bot_id = plan.bot_id;
  request.workspace = std::move(workspace);
  // Once prepare_workspace() has passed, a URL in the plan equals the configured one. The choice
  // matters when the plan names none: the configured URL, if there is one, is then sent.
  request.repo_url = plan.repo_url ? plan.repo_url : configured_repo_url;
  request.owner = std::string(plan.owner.text());
  if (!plan.origin.is_unknown()) request.origin = plan.origin;
  return request;
}

namespace {

std::unexpected<DispatchError> session_failure(api::AgentSessionError error) {
  return std::unexpected<DispatchError>(DispatchError::Session{std::move(error)});
}

// The options keep the span's address, so the span must outlive the call they are passed to.
api::SessionCallOptions call_options(const log::Span& span) {
  api::SessionCallOptions options;
  options.span = &span;
  return options;
}

asio::awaitable<DispatchResult<void>> wait_gateway(DispatchContext& context) {
  auto waited = co_await wait_for_runtime_gateway(context.runtime, *context.clock);
  if (!waited) co_return std::unexpected<DispatchError>(DispatchError::Gateway{waited.error()});
  co_return DispatchResult<void>();
}

// The last step of every plan that carries a prompt.
asio::awaitable<DispatchResult<void>> post_prompt(DispatchContext& context,
                                                  const r::PrincipalId& owner,
                                                  const json::Uuid& session_id, std::string prompt,
                                                  const json::Uuid& message_id,
                                                  std::optional<r::TriggerContext> trigger_context,
                                                  const log::Span& span) {
  // Waiting first means that a gateway failure ends the dispatch with no prompt sent.
  auto gateway = co_await wait_gateway(context);
  if (!gateway) co_return gateway;
  const auto options = call_options(span);
  auto posted =
      co_await api::send_session_action(context.client, owner, session_id, std::move(prompt),
                                        message_id, std::move(trigger_context), options);
  if (!posted) co_return session_failure(std::move(posted.error()));
  co_return DispatchResult<void>();
}

}  // namespace

// The plan is taken by value, so the coroutine owns it across its suspensions; context and span
// are references and must live until it finishes.
asio::awaitable<DispatchResult<void>> dispatch_new_session(DispatchContext& context,
                                                           plan::NewSession plan,
                                                           const log::Span& span) {
  const auto session_id = thread_session_id(plan.bot_id, plan.thread_id);
  // With no URL passed, the repository check cannot refuse; the configured URL goes into the
  // request below.
  auto workspace = prepare_workspace(context, session_id, std::nullopt);
  if (!workspace) co_return std::unexpected(std::move(workspace.error()));
  // The prompt moves into the request and back, never copied: it may be
  // many megabytes.
  std::string prompt = std::exchange(plan.prompt, {});
  auto request = new_session_request(plan, session_id, std::move(*workspace), context.repo_url);
  request.thread->content = std::move(prompt);
  const auto options = call_options(span);
  auto created = co_await api::create_agent_session(context.client, request, plan.owner,
                                                    *context.clock, options);
  // This must come after the awaited call, which is given the request, and before the branches,
  // since both a created session and a named conflict go on to post the prompt.
  plan.prompt = std::move(request.thread->content);
  json::Uuid target;
  if (created) {
    // The prompt goes to the id the service answered with, not to the one computed above.
    target = created->id;
  } else if (auto* conflict = std::get_if<api::AgentSessionError::Conflict>(&created.error())) {
    // With no id there is nowhere to post: the prompt is not sent, yet the caller gets success.
    if (!conflict->session_id) {
      span.warn(kDispatchLogTarget, "thread has a session the service could not name; acked",
                {{"thread_id", plan.thread_id.to_string()}});
      co_return DispatchResult<void>();
    }
    target = *conflict->session_id;
    span.info(kDispatchLogTarget, "thread already has a session; resuming it",
              {{"thread_id", plan.thread_id.to_string()}, {"session", target.to_string()}});
  } else {
    co_return session_failure(std::move(created.error()));
  }
  co_return co_await post_prompt(context, plan.owner, target, std::move(plan.prompt),
                                 plan.message_id, std::move(plan.context), span);
}

asio::awaitable<DispatchResult<void>> dispatch_requested_session(DispatchContext& context,
                                                                 plan::RequestedSession plan,
                                                                 const log::Span& span) {
  auto workspace = prepare_workspace(context, plan.session_id, plan.repo_url);
  if (!workspace) co_return std::unexpected(std::move(workspace.error()));
  const auto request = requested_session_request(plan, std::move(*workspace), context.repo_url);
  const auto options = call_options(span);
  auto created = co_await api::create_agent_session(context.client, request, plan.owner,
                                                    *context.clock, options);
  // A conflict is a failure here like any other error, unlike in dispatch_new_session(), and the
  // gateway is then not waited for.
  if (!created) co_return session_failure(std::move(created.error()));
  // The service asked for this session and prompts it itself.
  co_return co_await wait_gateway(context);
}

// The plan names its session, so no workspace is checked and nothing is created; what can fail is
// the gateway or the posting.
asio::awaitable<DispatchResult<void>> dispatch_existing_session(DispatchContext& context,
                                                                plan::ExistingSession plan,
                                                                const log::Span& span) {
  co_return co_await post_prompt(context, plan.owner, plan.session_id, std::move(plan.prompt),
                                 plan.message_id, std::move(plan.context), span);
}

}  // namespace tessild::daemon
