// The event-stream task: sessions of the agent-trigger event stream one
// after another, with a back-off after each failed one.
//
// The decisions are pure functions below; the coroutines only do the
// waiting and the I/O. Log target "tessild::daemon".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.hpp"
#include "api/stream.hpp"
#include "api/stream_query.hpp"
#include "base/async/cancel.hpp"
#include "base/async/clock.hpp"
#include "base/report.hpp"
#include "records/agent_trigger_envelope.hpp"

namespace tessild::daemon {

struct DispatchContext;

inline constexpr std::chrono::seconds kNoAgentWait{10};
inline constexpr std::chrono::seconds kRecheckInterval{10};

struct EventStreamOptions {
  std::chrono::milliseconds no_agent_wait = kNoAgentWait;
  std::chrono::milliseconds recheck_interval = kRecheckInterval;
  async::ClockRef clock;
};

namespace session_outcome {
struct Stop {
  bool operator==(const Stop&) const = default;
};
struct Reconnect {
  bool operator==(const Reconnect&) const = default;
};
struct Failed {
  Report report;
  // How long the session's stream had been open when it failed; none when
  // it never opened.
  std::optional<std::chrono::nanoseconds> open_for;
};
}  // namespace session_outcome

// How one session ended: the token fired, a new session is wanted now, or
// it failed and the task backs off.
struct SessionOutcome
    : std::variant<session_outcome::Stop, session_outcome::Reconnect, session_outcome::Failed> {
  using Stop = session_outcome::Stop;
  using Reconnect = session_outcome::Reconnect;
  using Failed = session_outcome::Failed;
  using variant::variant;
};

// One open event stream as a session reads it; dropping it closes it.
class WakeupStream {
 public:
  virtual ~WakeupStream() = default;
  virtual boost::asio::awaitable<api::stream::StreamWakeup> next(
      const async::CancellationToken& token, async::Clock& clock,
      async::Clock::time_point recheck_at) = 0;
};

// Where a session finds the bound agents and opens its stream.
class TriggerSource {
 public:
  virtual ~TriggerSource() = default;
  virtual boost::asio::awaitable<Result<std::vector<std::string>>> list_agents() = 0;
  virtual boost::asio::awaitable<Result<std::unique_ptr<WakeupStream>>> connect(
      std::span<const api::stream::StreamFilter> filters) = 0;
};

// The service's event stream through the event-stream client.
std::unique_ptr<TriggerSource> service_trigger_source(api::ApiClient client);

// Handles one event to its end; logs its own failures.
using EventHandler = std::move_only_function<boost::asio::awaitable<void>(records::Event)>;

// handle_event with the context, which the handler owns from now on.
EventHandler dispatch_handler(DispatchContext context);

// The pure decisions.

// min(2^min(failures, 5), 30) s.
std::chrono::seconds stream_backoff_delay(std::uint32_t failures);
// One more failure, staying at the top of the range.
std::uint32_t count_failure(std::uint32_t failures);

// The count of failed sessions behind the back-off, and the wait after
// each. A session that asks for a new one sets it back to none; so does a
// failed one whose stream had been open for 30 s or more, under the runtime
// link's rule for a healthy run: servers and proxies end long responses
// now and then, and that end is then the first failure again, not one
// more. Only sessions that fail soon after they start climb to 30 s.
class StreamFailures {
 public:
  void reconnected() { count_ = 0; }
  // The wait before the next session.
  std::chrono::seconds failed(std::optional<std::chrono::nanoseconds> open_for);
  std::uint32_t count() const { return count_; }

 private:
  std::uint32_t count_ = 0;
};

namespace session_step {
struct Finish {
  SessionOutcome outcome;
};
struct Recheck {};
struct Handle {
  records::Event event;
};
}  // namespace session_step

// What a session does with one wake-up of its stream.
using SessionStep = std::variant<session_step::Finish, session_step::Recheck, session_step::Handle>;
SessionStep session_step_for(api::stream::StreamWakeup wakeup);

// After a re-check: nothing when the listing is the bound set, else the
// session's end (Reconnect, or Failed with the listing's report).
std::optional<SessionOutcome> recheck_outcome(const std::vector<std::string>& bound,
                                              Result<std::vector<std::string>> listed);

enum class SleepOutcome { Cancelled, Elapsed };

// The first of the token and the deadline; a token cancelled already wins
// without a wait, and when both are ready either may be reported.
boost::asio::awaitable<SleepOutcome> cancel_or_sleep(const async::CancellationToken& token,
                                                     async::Clock& clock,
                                                     async::Clock::time_point deadline);

// One subscription: list, (wait or) connect, then read and handle events
// one at a time until the token fires, the bound set changes or the
// stream fails.
boost::asio::awaitable<SessionOutcome> event_stream_session(TriggerSource& source,
                                                            EventHandler& handler,
                                                            const async::CancellationToken& token,
                                                            const EventStreamOptions& options);

// The task body over any source and handler; ends only on the token (or
// when aborted).
boost::asio::awaitable<void> run_event_stream_with(std::unique_ptr<TriggerSource> source,
                                                   EventHandler handler,
                                                   async::CancellationToken token,
                                                   EventStreamOptions options);

// The task body of the serving core: the service's stream, and handle_event
// with the context. The context (and with it the harness bridge) goes when
// the task ends.
boost::asio::awaitable<void> run_event_stream(api::ApiClient client, DispatchContext context,
                                              async::CancellationToken token,
                                              EventStreamOptions options);

}  // namespace tessild::daemon
