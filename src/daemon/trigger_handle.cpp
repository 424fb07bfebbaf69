/*
 * Takes one event from plan to dispatch: plan_trigger either yields a plan or a reason to skip,
 * and run_plan picks the dispatch that matches the plan's alternative. The context is borrowed by
 * reference throughout, so it must outlive the awaited call. One span accompanies the event, and
 * its records cover both the skip and the failure.
 */
#include "daemon/trigger_handle.hpp"

#include <utility>

#include "base/log_targets.hpp"
#include "base/overloaded.hpp"
#include "daemon/dispatch.hpp"
#include "daemon/trigger_plan.hpp"

namespace tessild::daemon {

namespace asio = boost::asio;

namespace {

asio::awaitable<DispatchResult<void>> run_plan(DispatchContext& context, TriggerPlan plan,
                                               const log::Span& span) {
  // Each dispatch takes its plan by value, so the awaitable owns what it needs.
  auto dispatch = std::visit(overloaded{
                                 [&](TriggerPlan::NewSession& p) {
                                   return dispatch_new_session(context, std::move(p), span);
                                 },
                                 [&](TriggerPlan::RequestedSession& p) {
                                   return dispatch_requested_session(context, std::move(p), span);
                                 },
                                 [&](TriggerPlan::ExistingSession& p) {
                                   return dispatch_existing_session(context, std::move(p), span);
                                 },
                             },
                             static_cast<TriggerPlan::variant&>(plan));
  // Awaited here rather than handed back, so `context` and `span` are borrowed only while the
  // caller is itself suspended on this call.
  co_return co_await std::move(dispatch);
}

}  // namespace

asio::awaitable<DispatchResult<void>> handle_event(DispatchContext& context, records::Event event) {
  // With the span disabled the same records go out, only without it.
  log::Span span;
  if (log::enabled(log::Level::Info, kTriggerLogTarget))
    span = log::Span("handle_event", {{"event_id", event.event_id.to_string()}});

  auto planned = plan_trigger(std::move(event.kind));
  if (!planned) {
    span.debug(kTriggerLogTarget, "agent-trigger stream event skipped",
               {{"skipped", std::string(skip_reason_name(planned.error()))}});
    // A skipped event counts as success: the caller sees no error, and only the debug record tells
    // the two apart.
    co_return DispatchResult<void>();
  }
  auto outcome = co_await run_plan(context, std::move(*planned), span);
  // Logged under the span and also returned, so the caller still learns of the failure.
  if (!outcome) span.error(kTriggerLogTarget, "", {{"error", outcome.error().what()}});
  co_return outcome;
}

}  // namespace tessild::daemon
