// The presence check on a manual clock, with a flag the test writes and a
// fetch that answers from a script; once against the fake service.
#include "daemon/presence.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "api/support.hpp"
#include "base/async/task.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "daemon/event_stream.hpp"
#include "service_fixtures.hpp"
#include "support/log_capture.hpp"

namespace tessild::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using log::Level;

// The tests find log records by these texts, so a new wording in the presence check has to be made
// here too.
constexpr std::string_view kOfflineWarn =
    "tessild holds a runtime connection the service reports as offline";
constexpr std::string_view kBackInfo = "the service reports this harness connected again";
constexpr std::string_view kPresenceDebug = "could not check harness presence";

// One reply of the scripted fetch: what it says, and how long it takes on the manual clock. It
// stays an aggregate so that tests can write {false} or {false, 10s}.
struct ScriptedAnswer {
  Result<bool> connected;
  std::chrono::seconds takes{0};
};

class Presence : public ::testing::Test {
 protected:
  // Starts the check with the link down. The fetch notes the time it is asked before it waits, so
  // asks_ holds the moments of asking, not of answering.
  Presence() : start_(clock_.now()) {
    auto [sender, receiver] = async::make_watch(false);
    flag_.emplace(std::move(sender));
    PresenceOptions options{.clock = clock_};
    PresenceFetch fetch = [this]() -> asio::awaitable<Result<bool>> {
      asks_.push_back(seconds());
      // With the script used up, each further ask is answered "connected" at once; tests that look
      // only at the times leave the script empty.
      ScriptedAnswer answer{true};
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
      }
      if (answer.takes > 0s) co_await clock_.sleep_for(answer.takes);
      co_return std::move(answer.connected);
    };
    task_ = async::spawn(io_.get_executor(),
                         watch_presence_with(std::move(fetch), std::move(receiver), options));
  }

  long seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - start_).count();
  }

  // An io_context that ran out of work stays stopped, and poll() would then run nothing, so
  // restart() has to come first.
  void poll() {
    io_.restart();
    io_.poll();
  }

  // Runs every timer due up to `at` from the start, in order.
  void run_to(std::chrono::seconds at) {
    const auto target = start_ + at;
    for (;;) {
      // Polling comes before the look at the next deadline, since a coroutine arms its next timer
      // only when it runs. A timer due exactly at the target still fires.
      poll();
      auto next = clock_.next_deadline();
      if (!next || *next > target) break;
      clock_.advance(*next - clock_.now());
    }
    // No timer may be due at the target itself, so the clock is moved over what remains.
    if (clock_.now() < target) clock_.advance(target - clock_.now());
    poll();
  }

  // Runs up to the given time first and only then writes the flag; the check sees the write on the
  // next poll. Calls must come in rising time order, as the clock never goes back.
  void set_at(std::chrono::seconds at, bool up) {
    run_to(at);
    flag_->send(up);
  }

  std::size_t count(Level level, std::string_view message) const {
    return capture_.find(level, kDaemonLogTarget, message).size();
  }

  test_support::ScopedCapture capture_;
  asio::io_context io_;
  async::ManualClock clock_;
  async::Clock::time_point start_;
  // Optional, so that a test can destroy the sender and close the flag.
  std::optional<async::WatchSender<bool>> flag_;
  std::deque<ScriptedAnswer> answers_;
  std::vector<long> asks_;
  // Declared last and so destroyed first, before the script and the list of asks that the fetch
  // reaches through this.
  async::Task<void> task_;
};

TEST_F(Presence, NothingAskedWhileTheLinkIsDown) {
  run_to(300s);
  EXPECT_TRUE(asks_.empty());
  EXPECT_TRUE(capture_.sink().records().empty());
}

// Up at 90, the tick at 120 passes without an ask and the one at 180 asks.
TEST_F(Presence, FirstAskTwoTicksAfterTheLinkCameUp) {
  set_at(90s, true);
  run_to(240s);
  EXPECT_EQ(asks_, (std::vector<long>{180, 240}));
}

TEST_F(Presence, OfflineThreeTimesWarnsOnce) {
  answers_ = {{false}, {false}, {false}};
  set_at(30s, true);
  run_to(240s);
  EXPECT_EQ(asks_, (std::vector<long>{120, 180, 240}));
  EXPECT_EQ(count(Level::Warn, kOfflineWarn), 1u);
}

// The drop at 130 is over before the tick at 180, yet it still counts: 180 does not ask, 240 does,
// and its offline answer warns anew.
TEST_F(Presence, LinkDropWhileOfflineWarnsAgain) {
  answers_ = {{false}, {false}};
  set_at(30s, true);
  set_at(130s, false);  // after the WARN at 120
  set_at(140s, true);
  run_to(240s);
  EXPECT_EQ(asks_, (std::vector<long>{120, 240}));
  EXPECT_EQ(count(Level::Warn, kOfflineWarn), 2u);
}

TEST_F(Presence, ConnectedAgainReportsOnce) {
  answers_ = {{false}, {true}, {true}};
  set_at(30s, true);
  run_to(240s);
  EXPECT_EQ(count(Level::Warn, kOfflineWarn), 1u);
  EXPECT_EQ(count(Level::Info, kBackInfo), 1u);
}

// The failures at 180 and 240 neither clear the warned state nor warn again, so the good answer at
// 300 still reports the return.
TEST_F(Presence, FailuresLogOnlyAtDebugAndKeepTheWarning) {
  answers_ = {{false}, {fail("down")}, {fail("still down")}, {true}};
  set_at(30s, true);
  run_to(300s);
  auto debug = capture_.find(Level::Debug, kDaemonLogTarget, kPresenceDebug);
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[1].field("error"), "\u25CF still down");
  EXPECT_EQ(count(Level::Warn, kOfflineWarn), 1u);
  EXPECT_EQ(count(Level::Info, kBackInfo), 1u);
}

// Asked at 120, the first answer would come at 130, just as the limit ends, and its false is not
// taken as offline. The second is asked at 180 and arrives at 189, before the run ends at 200.
TEST_F(Presence, AnswerTakingTheWholeLimitIsAFailure) {
  answers_ = {{false, 10s}, {false, 9s}};
  set_at(30s, true);
  run_to(200s);
  auto debug = capture_.find(Level::Debug, kDaemonLogTarget, kPresenceDebug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].field("error"),
            "\u25CF could not check this harness's presence\n\u2570\u2574the service did not "
            "answer in time");
  // The slow answer kept the schedule; the next one, within the limit, warns.
  EXPECT_EQ(asks_, (std::vector<long>{120, 180}));
  EXPECT_EQ(count(Level::Warn, kOfflineWarn), 1u);
}

TEST_F(Presence, ClosedFlagNeverAsks) {
  set_at(30s, true);
  run_to(50s);
  flag_.reset();
  run_to(400s);
  EXPECT_TRUE(asks_.empty());
}

// The jump from 130 to 430 passes the ticks from 180 to 420. They are made up for by one ask at
// 430, and the next falls on 480, a whole minute of the old schedule.
TEST_F(Presence, StallGivesOneTickThenTheSchedule) {
  set_at(30s, true);
  run_to(130s);
  clock_.advance(300s);  // held up for five minutes
  run_to(490s);
  EXPECT_EQ(asks_, (std::vector<long>{120, 430, 480}));
}

TEST(PresenceFetchRequest, AsksWithBothHeaders) {
  asio::io_context io;
  auto fake = api::testing::start_fake(testing::Json::array(
      {testing::get_rule("/harnesses/me", 200, testing::harness_json(false))}));
  api::ApiClient client{http::trim_base_url(fake.url("//")), "tok-presence",
                        http::Client({.clock = async::real_clock()})};
  auto fetch = service_presence_fetch(std::move(client));
  auto got = api::testing::run(io, fetch());
  ASSERT_TRUE(got) << got.error().render_plain();
  // The fetch succeeded and its value is false: an offline report is an answer, not an error.
  EXPECT_FALSE(*got);
  ASSERT_TRUE(fake.wait_for_request(1));
  auto request = fake.requests().at(0);
  EXPECT_EQ(request["method"], "GET");
  EXPECT_EQ(request["target"], "/harnesses/me");
  EXPECT_EQ(testing::header(request, "x-tessil-harness-token"), "tok-presence");
  EXPECT_EQ(testing::header(request, "x-tessil-harness-runtime-connected"), "true");
}

}  // namespace
}  // namespace tessild::daemon
