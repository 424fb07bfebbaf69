/*
 * Keeps a subscription to the agent-trigger stream going until the token is cancelled. The outer
 * loop runs one session after another: it starts the next at once after a Reconnect outcome and
 * sleeps first after a Failed one. A session lists the bound agents, connects with filters built
 * from that list, then turns each wake-up into a step that handles an event, lists the agents
 * again or ends the session. Source, stream and handler are reached through interfaces, with the
 * service-backed versions defined here and wired together at the bottom. Sessions borrow them by
 * reference from the outer coroutine, whose failure count is what carries over between sessions.
 */
#include "daemon/event_stream.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/async/select.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/overloaded.hpp"
#include "daemon/dispatch.hpp"
#include "daemon/reconnect_backoff.hpp"
#include "daemon/trigger_handle.hpp"
#include "platform/memory.hpp"

namespace tessild::daemon {

namespace asio = boost::asio;
namespace ss = api::stream;

namespace {

// A deadline past the clock's range is no deadline.
async::Clock::time_point deadline_after(async::Clock& clock, async::Clock::duration wait) {
  const auto now = clock.now();
  // The subtraction is on the maximum's side because now + wait could itself overflow before being
  // compared.
  if (now > async::Clock::time_point::max() - wait) return async::Clock::time_point::max();
  return now + wait;
}

// Smaller events leave less than kKeptAfterLargeBytes free, so the
// allocator is asked only after a large one.
constexpr std::size_t kLargeEventBytes = platform::kLargeBlockBytes;

class ServiceStream final : public WakeupStream {
 public:
  explicit ServiceStream(ss::TriggerStream stream) : stream_(std::move(stream)) {}
  // The session asks for the next event once the last one was handled.
  asio::awaitable<ss::StreamWakeup> next(const async::CancellationToken& token, async::Clock& clock,
                                         async::Clock::time_point recheck_at) override {
    // The room the stream keeps for the next event counts against the bound.
    if (std::exchange(handled_bytes_, 0) >= kLargeEventBytes)
      (void)platform::return_free_memory(platform::free_kept_beside(stream_.held_bytes()));
    // The exchange above has already zeroed the size, so one large event leads to one return of
    // memory, even if this wait ends in a recheck instead of another event.
    auto wakeup = co_await ss::next_stream_event(stream_, token, clock, recheck_at);
    if (std::holds_alternative<ss::StreamWakeup::Event>(wakeup))
      handled_bytes_ = stream_.taken_bytes();
    co_return wakeup;
  }

 private:
  ss::TriggerStream stream_;
  std::size_t handled_bytes_ = 0;
};

class ServiceSource final : public TriggerSource {
 public:
  explicit ServiceSource(api::ApiClient client) : client_(std::move(client)) {}
  asio::awaitable<Result<std::vector<std::string>>> list_agents() override {
    return ss::list_agents(client_);
  }
  asio::awaitable<Result<std::unique_ptr<WakeupStream>>> connect(
      std::span<const ss::StreamFilter> filters) override {
    auto stream = co_await ss::connect(client_, filters);
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    co_return std::make_unique<ServiceStream>(std::move(*stream));
  }

 private:
  api::ApiClient client_;
};

// The handling's own records tell its outcome; the session goes on.
asio::awaitable<void> handle_and_forget(DispatchContext& context, records::Event event) {
  (void)co_await handle_event(context, std::move(event));
}

}  // namespace

std::unique_ptr<TriggerSource> service_trigger_source(api::ApiClient client) {
  return std::make_unique<ServiceSource>(std::move(client));
}

// The returned handler owns the context, and the coroutine it starts holds a reference into it.
// The handler must therefore stay alive, and not be moved, until the awaitable it returned has
// finished. The event is moved into the coroutine's own frame and has no such tie.
EventHandler dispatch_handler(DispatchContext context) {
  return [context = std::move(context)](records::Event event) mutable {
    return handle_and_forget(context, std::move(event));
  };
}

std::chrono::seconds stream_backoff_delay(std::uint32_t failures) {
  // Capping the exponent before the shift keeps the shift in range for large counts. A count of 3
  // gives 8 s; 5 or more gives 32 s, which the second limit cuts to 30 s.
  const std::uint32_t exponent = std::min<std::uint32_t>(failures, 5);
  return std::min(std::chrono::seconds(std::int64_t{1} << exponent), std::chrono::seconds(30));
}

std::uint32_t count_failure(std::uint32_t failures) {
  // Wrapping round to 0 would drop the wait from 30 s to 1 s.
  return failures == std::numeric_limits<std::uint32_t>::max() ? failures : failures + 1;
}

std::chrono::seconds StreamFailures::failed(std::optional<std::chrono::nanoseconds> open_for) {
  // The reset comes before the increment, so a failure after a long-open stream counts as the
  // first and waits 2 s, not 1 s. Failures in quick succession wait 2, 4, 8, 16 and then 30 s.
  // Without an open time the count is left to climb.
  if (open_for && run_resets_backoff(*open_for)) count_ = 0;
  count_ = count_failure(count_);
  return stream_backoff_delay(count_);
}

// Takes the wake-up by value so that the event or the report can be moved into the step. A stream
// closed by the server counts as a failure, which makes the task back off instead of reconnecting
// at once.
SessionStep session_step_for(ss::StreamWakeup wakeup) {
  using W = ss::StreamWakeup;
  return std::visit(
      overloaded{
          [](W::Cancelled) -> SessionStep { return session_step::Finish{SessionOutcome::Stop{}}; },
          [](W::RecheckAgents) -> SessionStep { return session_step::Recheck{}; },
          [](W::Event&& w) -> SessionStep { return session_step::Handle{std::move(w.event)}; },
          [](W::Ended) -> SessionStep {
            return session_step::Finish{
                SessionOutcome::Failed{Report("the server closed the stream")}};
          },
          [](W::ReadFailed&& w) -> SessionStep {
            return session_step::Finish{SessionOutcome::Failed{std::move(w.report)}};
          },
      },
      std::move(static_cast<W::variant&>(wakeup)));
}

std::optional<SessionOutcome> recheck_outcome(const std::vector<std::string>& bound,
                                              Result<std::vector<std::string>> listed) {
  if (!listed) return SessionOutcome::Failed{std::move(listed.error())};
  // The comparison is by position: the same agents listed in another order also lead to a
  // reconnect. An emptied list does too, and the next session then waits if its own listing is
  // still empty.
  if (*listed == bound) return std::nullopt;
  return SessionOutcome::Reconnect{};
}

asio::awaitable<SleepOutcome> cancel_or_sleep(const async::CancellationToken& token,
                                              async::Clock& clock,
                                              async::Clock::time_point deadline) {
  if (token.is_cancelled()) co_return SleepOutcome::Cancelled;
  auto cancelled = token.cancelled();
  auto timer = clock.sleep_until(deadline);
  // The token's branch is passed first, so index 0 means cancelled; swapping the arguments would
  // swap the outcomes.
  auto won = co_await async::select(std::move(cancelled), std::move(timer));
  co_return won.index() == 0 ? SleepOutcome::Cancelled : SleepOutcome::Elapsed;
}

asio::awaitable<SessionOutcome> event_stream_session(TriggerSource& source, EventHandler& handler,
                                                     const async::CancellationToken& token,
                                                     const EventStreamOptions& options) {
  auto& clock = *options.clock;
  auto listed = co_await source.list_agents();
  if (!listed) co_return SessionOutcome::Failed{std::move(listed.error())};
  if (listed->empty()) {
    log::info(kDaemonLogTarget, "no agents are bound; waiting before opening the event stream");
    const auto slept =
        co_await cancel_or_sleep(token, clock, deadline_after(clock, options.no_agent_wait));
    if (slept == SleepOutcome::Cancelled) co_return SessionOutcome::Stop{};
    // Reconnect brings no back-off of its own, so the sleep above is what paces the listings while
    // no agent is bound.
    co_return SessionOutcome::Reconnect{};
  }
  // Stays fixed for the whole session: the filters are built from it, and later listings are
  // compared with it to tell whether the open stream still fits.
  const std::vector<std::string> bound = std::move(*listed);
  const auto filters = ss::build_stream_filters(bound);
  auto stream = co_await source.connect(filters);
  if (!stream) co_return SessionOutcome::Failed{std::move(stream.error())};
  log::info(kDaemonLogTarget, "connected to the agent-trigger event stream",
            {{"bound_agents", static_cast<std::uint64_t>(bound.size())}});
  const auto opened = clock.now();
  // Failures before this point leave open_for empty, as no stream was open. From here on the
  // measured time includes the handling of events.
  auto stamped = [&](SessionOutcome outcome) {
    if (auto* failed = std::get_if<SessionOutcome::Failed>(&outcome))
      failed->open_for = clock.now() - opened;
    return outcome;
  };

  for (;;) {
    // Set afresh on each pass, so handling an event postpones the recheck. With a 10 s interval,
    // an event that arrives after 9 s and takes 3 s to handle moves the recheck from 10 s to 22 s.
    const auto recheck_at = deadline_after(clock, options.recheck_interval);
    auto wakeup = co_await (*stream)->next(token, clock, recheck_at);
    auto step = session_step_for(std::move(wakeup));
    // The visitor's lambdas cannot co_await or co_return for this coroutine, so they only hand out
    // pointers. These point into step and are valid for this pass alone.
    session_step::Finish* finish = nullptr;
    session_step::Handle* handle = nullptr;
    std::visit(overloaded{
                   [&](session_step::Finish& f) { finish = &f; },
                   [&](session_step::Handle& h) { handle = &h; },
                   [](session_step::Recheck&) {},
               },
               step);
    if (finish) co_return stamped(std::move(finish->outcome));
    if (handle) {
      // Awaited in place: the stream is not asked for another event, nor the token looked at by
      // this loop, until the handler is done.
      co_await handler(std::move(handle->event));
      continue;
    }
    auto relisted = co_await source.list_agents();
    auto ended = recheck_outcome(bound, std::move(relisted));
    if (!ended) continue;
    if (std::holds_alternative<SessionOutcome::Reconnect>(*ended))
      log::info(kDaemonLogTarget, "bound-agent set changed; reconnecting the event stream");
    co_return stamped(std::move(*ended));
  }
}

asio::awaitable<void> run_event_stream_with(std::unique_ptr<TriggerSource> source,
                                            EventHandler handler, async::CancellationToken token,
                                            EventStreamOptions options) {
  auto& clock = *options.clock;
  StreamFailures failures;
  while (!token.is_cancelled()) {
    // The session's stream is a local of that coroutine, so it is already closed before any
    // back-off wait below.
    auto outcome = co_await event_stream_session(*source, handler, token, options);
    bool stop = false;
    const SessionOutcome::Failed* failed = nullptr;
    std::visit(overloaded{
                   [&](const SessionOutcome::Stop&) { stop = true; },
                   [&](const SessionOutcome::Reconnect&) { failures.reconnected(); },
                   [&](const SessionOutcome::Failed& f) { failed = &f; },
               },
               static_cast<const SessionOutcome::variant&>(outcome));
    if (stop) break;
    if (!failed) continue;
    log::warn(kDaemonLogTarget, "event stream ended; reconnecting",
              {{"error", failed->report.render_plain()}});
    const auto deadline = deadline_after(clock, failures.failed(failed->open_for));
    if (co_await cancel_or_sleep(token, clock, deadline) == SleepOutcome::Cancelled) break;
  }
}

asio::awaitable<void> run_event_stream(api::ApiClient client, DispatchContext context,
                                       async::CancellationToken token, EventStreamOptions options) {
  // Must come before the context is moved into the handler; it puts the waits of event handling on
  // the same clock as this loop.
  context.clock = options.clock;
  // Named first: g++ 12 destroys temporaries inside a co_await twice.
  auto source = service_trigger_source(std::move(client));
  auto handler = dispatch_handler(std::move(context));
  co_await run_event_stream_with(std::move(source), std::move(handler), std::move(token), options);
}

}  // namespace tessild::daemon
