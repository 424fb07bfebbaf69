// The event-stream task and its sessions over a scripted source on a
// manual clock: back-off, outcomes, re-checks and what is logged.
#include "daemon/event_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/task.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "scripted_source.hpp"
#include "support/log_capture.hpp"

namespace tessild::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using log::Level;
using testing::event_after;
using testing::Listing;
using testing::ScriptedSource;
using testing::StreamWakeup;
using testing::wakeup_after;

// These texts are compared with the logged messages and have to follow the daemon's wording: a
// test that expects no such record would pass with a stale text.
constexpr std::string_view kStreamWarn = "event stream ended; reconnecting";
constexpr std::string_view kNoAgents =
    "no agents are bound; waiting before opening the event stream";
constexpr std::string_view kConnected = "connected to the agent-trigger event stream";
constexpr std::string_view kChanged = "bound-agent set changed; reconnecting the event stream";

Listing agents(std::vector<std::string> ids) {
  return ids;
}
Listing listing_fails(std::string text) {
  return std::unexpected(Report(std::move(text)));
}

std::string outcome_text(const SessionOutcome& outcome) {
  if (std::holds_alternative<SessionOutcome::Stop>(outcome)) return "Stop";
  if (std::holds_alternative<SessionOutcome::Reconnect>(outcome)) return "Reconnect";
  return "Failed " + std::get<SessionOutcome::Failed>(outcome).report.render_plain();
}

TEST(StreamBackoff, DelayTable) {
  // The wait is 2^failures seconds up to 30: 4 gives 16, and 5 would give 32 but is cut to 30. The
  // largest count checks that the doubling does not overflow.
  const std::pair<std::uint32_t, long> cases[] = {{0, 1},  {1, 2},  {2, 4},  {3, 8},
                                                  {4, 16}, {5, 30}, {6, 30}, {4294967295u, 30}};
  for (auto [failures, seconds] : cases)
    EXPECT_EQ(stream_backoff_delay(failures).count(), seconds) << failures;
  // The count stops at the largest 32-bit value; wrapping to 0 would bring the wait back to 1 s.
  EXPECT_EQ(count_failure(0), 1u);
  EXPECT_EQ(count_failure(4294967295u), 4294967295u);
}

// One sequence of sessions: the wait after each failure, the stream's open
// time deciding whether the failure starts the sequence again.
TEST(StreamFailures, OnlyAStreamOpenThirtySecondsStartsTheWaitsAgain) {
  struct Step {
    const char* name;
    std::optional<std::chrono::nanoseconds> open_for;  // of a failed session
    long wait;                                         // 0: a Reconnect
  };
  // No stream at all, as opposed to one that was open for 0 s; both let the waits go on climbing.
  const std::optional<std::chrono::nanoseconds> never;
  // A failure is counted before its wait is taken, so the first one waits 2 s and not 1 s. After
  // 30 s open the count goes back to 0 and the failure itself makes it 1, hence 2 s again; the
  // stream open for 0 s then makes it 2 and waits 4 s.
  const Step steps[] = {
      {"no stream", never, 2},   {"no stream", never, 4},
      {"open 1 s", 1s, 8},       {"open just under 30 s", 29999ms, 16},
      {"no stream", never, 30},  {"no stream", never, 30},
      {"open 30 s", 30s, 2},     {"open 35 s", 35s, 2},
      {"open an hour", 1h, 2},   {"open 0 s", 0s, 4},
      {"a reconnect", never, 0}, {"no stream", never, 2},
  };
  StreamFailures failures;
  for (const auto& step : steps) {
    if (step.wait == 0) {
      // A reconnect clears the count and has no wait of its own, so the failure after it waits 2
      // s.
      failures.reconnected();
      EXPECT_EQ(failures.count(), 0u);
      continue;
    }
    EXPECT_EQ(failures.failed(step.open_for).count(), step.wait) << step.name;
  }
}

TEST(SessionSteps, EachWakeup) {
  // Gives the outcome's text when the wake-up ends the session and a fixed text otherwise, so a
  // wrong kind of step shows as a mismatch.
  auto finish = [](StreamWakeup w) {
    auto step = session_step_for(std::move(w));
    auto* f = std::get_if<session_step::Finish>(&step);
    return f ? outcome_text(f->outcome) : std::string("not an end");
  };
  EXPECT_EQ(finish(StreamWakeup::Cancelled{}), "Stop");
  EXPECT_EQ(finish(StreamWakeup::Ended{}), "Failed \u25CF the server closed the stream");
  EXPECT_EQ(
      finish(StreamWakeup::ReadFailed{Report("reset").context("could not read the event stream")}),
      "Failed \u25CF could not read the event stream\n\u2570\u2574reset");
  EXPECT_TRUE(std::holds_alternative<session_step::Recheck>(
      session_step_for(StreamWakeup::RecheckAgents{})));
  auto handled = session_step_for(StreamWakeup::Event{testing::event_numbered(7)});
  ASSERT_TRUE(std::holds_alternative<session_step::Handle>(handled));
  EXPECT_EQ(testing::event_number(std::get<session_step::Handle>(handled).event), 7);
}

TEST(SessionSteps, RecheckAgainstTheBoundSet) {
  const std::vector<std::string> bound = {"a", "b"};
  // An empty result means that the session keeps its stream.
  EXPECT_FALSE(recheck_outcome(bound, agents({"a", "b"})));
  // The members are compared, not just how many there are: {a, c} has the size of {a, b} and still
  // reconnects. An empty listing is a change too, not a failure.
  for (auto listed : {agents({"a", "b", "c"}), agents({"a"}), agents({"a", "c"}), agents({})})
    EXPECT_EQ(outcome_text(*recheck_outcome(bound, listed)), "Reconnect");
  EXPECT_EQ(outcome_text(*recheck_outcome(bound, listing_fails("down"))), "Failed \u25CF down");
}

// Runs the whole task over a scripted source on a manual clock, so long waits take no real time. A
// test fills the source's listings and wake-ups first, then calls run_task and reads the recorded
// times and log records.
class StreamTask : public ::testing::Test {
 protected:
  // fresh_source uses sources_, clock_ and token_, which must therefore be declared before
  // source_; start_ in turn needs clock_. Members are initialised in the order of their
  // declaration.
  StreamTask() : source_(fresh_source()), start_(clock_.now()) {}

  ScriptedSource* fresh_source() {
    // The sources are held by pointer, so their addresses survive the vector's growth, and an
    // earlier one lives as long as the fixture.
    sources_.push_back(std::make_unique<ScriptedSource>(clock_, token_));
    return sources_.back().get();
  }

  // Seconds since the start of each listing.
  std::vector<long> list_seconds() const {
    std::vector<long> out;
    for (auto t : source_->list_times)
      out.push_back(std::chrono::duration_cast<std::chrono::seconds>(t - start_).count());
    return out;
  }

  // The handler counts; the task runs on the manual clock until it ends.
  void run_task(std::function<void(asio::io_context&)> beside = {}) {
    EventHandler handler = [this](records::Event e) -> asio::awaitable<void> {
      handled_.push_back(testing::event_number(e));
      co_return;
    };
    EventStreamOptions options{.clock = clock_};
    // Read here and not in run_session, so a test that changes recheck_interval_ has to go through
    // run_task.
    options.recheck_interval = recheck_interval_;
    auto task = async::spawn(
        io_.get_executor(),
        run_event_stream_with(testing::lend(*source_), std::move(handler), token_, options));
    if (beside) beside(io_);
    // A failed ASSERT returns from run_task alone, and the test goes on with its own checks. The
    // task has to end by itself: by a scripted Cancelled wake-up, a cancelled token or the script
    // running out.
    ASSERT_TRUE(clock_.run(io_));
    ASSERT_TRUE(task.is_finished());
    ended_at_ = clock_.now();
  }

  // Cancels the token at `at` from the start.
  void cancel_at(asio::io_context& io, std::chrono::seconds at) {
    // The closure holds the time by value because cancel_at returns before the coroutine runs;
    // co_spawn keeps the closure for as long as the coroutine needs it.
    asio::co_spawn(
        io,
        [this, at]() -> asio::awaitable<void> {
          co_await clock_.sleep_until(start_ + at);
          token_.cancel();
        },
        asio::detached);
  }

  test_support::ScopedCapture capture_;
  asio::io_context io_;
  async::ManualClock clock_;
  async::CancellationToken token_;
  std::vector<std::unique_ptr<ScriptedSource>> sources_;
  ScriptedSource* source_;
  async::Clock::time_point start_;
  async::Clock::time_point ended_at_;
  std::vector<int> handled_;
  std::chrono::milliseconds recheck_interval_ = kRecheckInterval;
};

TEST_F(StreamTask, ConsecutiveFailuresBackOffUpToThirtySeconds) {
  for (int i = 1; i <= 7; ++i)
    source_->listings.push_back(listing_fails("down " + std::to_string(i)));
  run_task();
  // The eighth listing finds the script's end.
  EXPECT_EQ(list_seconds(), (std::vector<long>{0, 2, 6, 14, 30, 60, 90, 120}));
  auto warns = capture_.find(Level::Warn, kDaemonLogTarget, kStreamWarn);
  ASSERT_EQ(warns.size(), 7u);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(warns[i].field("error"), "\u25CF down " + std::to_string(i + 1));
}

TEST_F(StreamTask, ReconnectStartsTheBackOffAgain) {
  source_->listings = {listing_fails("x"), listing_fails("y"), agents({"a"}), agents({"b"}),
                       listing_fails("z")};
  // The third session's stream wakes for a re-check at once and finds a change.
  source_->wakeups.push_back(wakeup_after(0ms, StreamWakeup::RecheckAgents{}));
  run_task();
  // Failures at 0 and 2 s wait 2 and 4 s. At 6 s come three listings: the third session's own, its
  // re-check, and that of the session which follows the reconnect at once. It fails with the count
  // back at 0, so it waits 2 s and not 8 s.
  EXPECT_EQ(list_seconds(), (std::vector<long>{0, 2, 6, 6, 6, 8}));
  EXPECT_EQ(capture_.find(Level::Warn, kDaemonLogTarget, kStreamWarn).size(), 3u);
}

// A stream the server ends after a healthy run is back 2 s later, however
// often that happens; a shorter run goes on climbing.
TEST_F(StreamTask, AStreamEndedAfterThirtySecondsOpenStartsTheWaitsAgain) {
  // Longer than the whole test, so that no re-check adds a listing of its own.
  recheck_interval_ = 24h;
  source_->listings = {listing_fails("x"), listing_fails("y"), agents({"a"}),
                       agents({"a"}),      agents({"a"}),      listing_fails("z")};
  // Each wake-up is due after the one before it was taken; the first
  // stream opens at 6 s, the second at 43 s, the third at 76 s.
  source_->wakeups = {wakeup_after(35s, StreamWakeup::Ended{}),
                      wakeup_after(31s, StreamWakeup::Ended{}),
                      wakeup_after(34s, StreamWakeup::Ended{})};
  // The first wake-up is taken at 6 + 35 = 41 s and followed by a 2 s wait. The second is due at
  // 41 + 31 = 72 s, 29 s after its stream opened at 43 s; the third at 72 + 34 = 106 s, 30 s after
  // the opening at 76 s.
  run_task();
  // Open 35 s: 2 s; open 29 s: 4 s; open 30 s: 2 s; failing at once: 4 s.
  EXPECT_EQ(list_seconds(), (std::vector<long>{0, 2, 6, 43, 76, 108, 112}));
}

TEST_F(StreamTask, StopEndsTheTaskWithoutAWarning) {
  source_->listings = {agents({"a"})};
  source_->wakeups.push_back(wakeup_after(3s, StreamWakeup::Cancelled{}));
  run_task();
  EXPECT_EQ(list_seconds(), std::vector<long>{0});
  // Ending at the wake-up itself shows that a stop is not followed by a back-off.
  EXPECT_EQ(ended_at_ - start_, 3s);
  EXPECT_TRUE(capture_.find(Level::Warn, kDaemonLogTarget, kStreamWarn).empty());
}

TEST_F(StreamTask, CancelDuringTheBackOffEndsAtOnce) {
  source_->listings = {listing_fails("x"), listing_fails("y")};
  run_task([this](asio::io_context& io) { cancel_at(io, 3s); });
  // Failed at 0 (wait 2 s), at 2 (wait 4 s): the cancel at 3 s ends it there.
  EXPECT_EQ(list_seconds(), (std::vector<long>{0, 2}));
  EXPECT_EQ(ended_at_ - start_, 3s);
  EXPECT_EQ(capture_.sink().records().size(), 2u);  // the two WARNs
}

// Either may win the tie; no session starts in both cases.
TEST(StreamTaskTie, CancelDueWithTheTimerStartsNoSession) {
  // The order of two things due at the same instant is not fixed, so the case is repeated to give
  // both orders a chance.
  for (int round = 0; round < 16; ++round) {
    asio::io_context io;
    async::ManualClock clock;
    async::CancellationToken token;
    ScriptedSource scripted(clock, token);
    auto* source = &scripted;
    // The second listing is there for a session that must not start; it would show as a second
    // list time. The empty handler is enough since no event is scripted.
    source->listings = {listing_fails("x"), agents({"a"})};
    const auto start = clock.now();
    EventStreamOptions options{.clock = clock};
    auto task = async::spawn(
        io.get_executor(),
        run_event_stream_with(testing::lend(scripted), EventHandler{}, token, options));
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await clock.sleep_until(start + 2s);
          token.cancel();
        },
        asio::detached);
    ASSERT_TRUE(clock.run(io));
    EXPECT_TRUE(task.is_finished());
    EXPECT_EQ(source->list_times.size(), 1u) << round;
  }
}

TEST(CancelOrSleep, TokenCancelledAlreadyWinsWithoutAWait) {
  asio::io_context io;
  async::ManualClock clock;
  async::CancellationToken token;
  // Both are ready at the call: the token is cancelled and the deadline is now. The cancel has to
  // win the tie.
  token.cancel();
  std::optional<SleepOutcome> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> { got = co_await cancel_or_sleep(token, clock, clock.now()); },
      asio::detached);
  // poll runs what is ready and the clock is not moved, so an answer here means that nothing was
  // waited for.
  io.poll();
  EXPECT_EQ(got, SleepOutcome::Cancelled);
}

// Runs a single session without the task around it, so its outcome can be read directly and no
// back-off follows.
class StreamSession : public StreamTask {
 protected:
  // Runs one session to its outcome on the manual clock.
  SessionOutcome run_session(std::function<void(asio::io_context&)> beside = {}) {
    std::optional<SessionOutcome> outcome;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          EventStreamOptions options{.clock = clock_};
          outcome.emplace(co_await event_stream_session(*source_, handler_, token_, options));
        },
        asio::detached);
    if (beside) beside(io_);
    // An io_context that has run out of work stays stopped and would return at once, so a second
    // session in the same test needs the restart.
    io_.restart();
    EXPECT_TRUE(clock_.run(io_));
    ended_at_ = clock_.now();
    // ASSERT cannot be used in a function that returns a value, so a missing outcome is thrown.
    if (!outcome) throw std::runtime_error("the session did not end");
    return std::move(*outcome);
  }

  long ended_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(ended_at_ - start_).count();
  }
  std::size_t infos(std::string_view message) const {
    return capture_.find(Level::Info, kDaemonLogTarget, message).size();
  }

  std::vector<long> handled_seconds_;
  // A field, so that a test can put in its own handler before run_session. The coroutine reads the
  // captured this from its closure, which therefore has to outlast the call.
  EventHandler handler_ = [this](records::Event e) -> asio::awaitable<void> {
    handled_.push_back(testing::event_number(e));
    handled_seconds_.push_back(
        std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - start_).count());
    co_return;
  };
};

TEST_F(StreamSession, NoAgentWaitsThenReconnects) {
  source_->listings = {agents({})};
  // Reconnect and not a failure: the session does the 10 s wait itself, and the task adds no
  // back-off to a reconnect.
  EXPECT_EQ(outcome_text(run_session()), "Reconnect");
  EXPECT_EQ(ended_seconds(), 10);
  EXPECT_EQ(infos(kNoAgents), 1u);
  EXPECT_TRUE(source_->connect_times.empty());
}

TEST_F(StreamSession, NoAgentWaitEndsAtOnceOnCancel) {
  source_->listings = {agents({})};
  EXPECT_EQ(outcome_text(run_session([this](asio::io_context& io) { cancel_at(io, 4s); })), "Stop");
  EXPECT_EQ(ended_seconds(), 4);
}

TEST_F(StreamSession, ListingOrConnectFailureIsTheOutcome) {
  source_->listings = {listing_fails("no listing")};
  EXPECT_EQ(outcome_text(run_session()), "Failed \u25CF no listing");
  EXPECT_TRUE(source_->connect_times.empty());

  source_ = fresh_source();
  source_->listings = {agents({"a"})};
  source_->connects = {std::unexpected(Report("refused").context("could not open"))};
  EXPECT_EQ(outcome_text(run_session()), "Failed \u25CF could not open\n\u2570\u2574refused");
  EXPECT_EQ(infos(kConnected), 0u);
}

TEST_F(StreamSession, ConnectedLogsTheBoundCountAndSubscribesThem) {
  source_->listings = {agents({"a", "b"})};
  source_->wakeups.push_back(wakeup_after(1s, StreamWakeup::Cancelled{}));
  EXPECT_EQ(outcome_text(run_session()), "Stop");
  auto connected = capture_.find(Level::Info, kDaemonLogTarget, kConnected);
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].field("bound_agents"), "2");
  ASSERT_EQ(source_->filters.size(), 1u);
  EXPECT_EQ(source_->filters[0],
            api::stream::build_stream_filters(std::vector<std::string>{"a", "b"}));
}

TEST_F(StreamSession, EventsEveryFiveSecondsAreNeverRechecked) {
  // The second listing serves the re-check. If the timer ran on through the events, it would find
  // {b} at 10 s and end the session long before the twelfth event.
  source_->listings = {agents({"a"}), agents({"b"})};
  for (int i = 1; i <= 12; ++i) source_->wakeups.push_back(event_after(5s, i));
  EXPECT_EQ(outcome_text(run_session()), "Reconnect");
  EXPECT_EQ(handled_, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // The first pause of 10 s comes after the last event, at 60 s.
  EXPECT_EQ(list_seconds(), (std::vector<long>{0, 70}));
  EXPECT_EQ(infos(kChanged), 1u);
}

TEST_F(StreamSession, UnchangedRecheckKeepsTheStreamQuietly) {
  source_->listings = {agents({"a", "b"}), agents({"a", "b"}), agents({"a", "b"}),
                       agents({"a", "b"})};
  // A re-check leaves the pending wake-up in place: it is still due 35 s after the opening, past
  // the re-checks at 10, 20 and 30 s, and the stream is not opened again.
  source_->wakeups.push_back(wakeup_after(35s, StreamWakeup::Cancelled{}));
  EXPECT_EQ(outcome_text(run_session()), "Stop");
  EXPECT_EQ(list_seconds(), (std::vector<long>{0, 10, 20, 30}));
  EXPECT_EQ(source_->connect_times.size(), 1u);
  EXPECT_EQ(infos(kChanged), 0u);
}

TEST_F(StreamSession, ChangedSetReconnects) {
  for (auto changed : {agents({"a", "b", "c"}), agents({"a"}), agents({"a", "z"})}) {
    source_ = fresh_source();
    source_->listings = {agents({"a", "b"}), changed};
    // The clock and the log go on from one case to the next, so the records and the zero of time
    // are set anew.
    capture_.sink().clear();
    start_ = clock_.now();
    EXPECT_EQ(outcome_text(run_session()), "Reconnect");
    EXPECT_EQ(ended_seconds(), 10);
    EXPECT_EQ(infos(kChanged), 1u);
  }
}

TEST_F(StreamSession, FailedRecheckListingEndsTheSession) {
  source_->listings = {agents({"a"}), listing_fails("gone")};
  EXPECT_EQ(outcome_text(run_session()), "Failed \u25CF gone");
  EXPECT_EQ(infos(kChanged), 0u);
}

TEST_F(StreamSession, StreamEndAndReadFailureAreFailures) {
  source_->listings = {agents({"a"})};
  source_->wakeups.push_back(wakeup_after(1s, StreamWakeup::Ended{}));
  EXPECT_EQ(outcome_text(run_session()), "Failed \u25CF the server closed the stream");

  source_ = fresh_source();
  source_->listings = {agents({"a"})};
  source_->wakeups.push_back(wakeup_after(
      1s, StreamWakeup::ReadFailed{Report("cut").context("could not read the event stream")}));
  EXPECT_EQ(outcome_text(run_session()),
            "Failed \u25CF could not read the event stream\n\u2570\u2574cut");
}

// A handling that takes time delays the next read and restarts the timer.
TEST_F(StreamSession, SlowHandlingRestartsTheRecheckTimer) {
  source_->listings = {agents({"a"}), agents({"a"}), agents({"b"})};
  source_->wakeups = {event_after(8s, 1), event_after(1s, 2)};
  handler_ = [this](records::Event e) -> asio::awaitable<void> {
    handled_.push_back(testing::event_number(e));
    co_await clock_.sleep_for(7s);
  };
  EXPECT_EQ(outcome_text(run_session()), "Reconnect");
  EXPECT_EQ(handled_, (std::vector<int>{1, 2}));
  // Handled 8..15, the second (due at 9) 15..22; then 10 s quiet twice.
  EXPECT_EQ(list_seconds(), (std::vector<long>{0, 32, 42}));
}

// The event due with the timer stays in the stream for the next wait.
TEST_F(StreamSession, EventDueWithTheRecheckIsNotLost) {
  for (int round = 0; round < 8; ++round) {
    source_ = fresh_source();
    source_->listings = {agents({"a"}), agents({"a"}), agents({"b"})};
    // If the event wins, the re-checks come at 20 and 30 s; if the timer wins, at 10 and 20 s with
    // the event between them. The last listing ends the session either way. The round serves as
    // the event's number, so an event left from an earlier round would show.
    source_->wakeups = {event_after(10s, round)};
    handled_.clear();
    start_ = clock_.now();
    EXPECT_EQ(outcome_text(run_session()), "Reconnect");
    EXPECT_EQ(handled_, std::vector<int>{round});
  }
}

}  // namespace
}  // namespace tessild::daemon
