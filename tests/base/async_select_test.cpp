/*
 * Races awaitables with select(), select_biased() and timeout() and checks who wins, at what
 * virtual time, and what happens to the losers. The result's index() names the winning branch and
 * std::get reads its value, while an exception in a branch comes out of the co_await itself. The
 * sleeper count of the manual clock shows whether a losing sleep was really withdrawn.
 */
#include "base/async/select.hpp"

#include "base/async/oneshot.hpp"
#include "base/async/queue.hpp"
#include "base/async/task.hpp"
#include "base/async_support.hpp"

namespace tessild::async {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::VirtualTime;

TEST(AsyncSelect, FairSelectDoesNotAlwaysPickTheFirstReadyBranch) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    // Both tokens are cancelled up front, so both branches are ready in every round and only the
    // choice between them is tested.
    CancellationToken a, b;
    a.cancel();
    b.cancel();
    int fair_wins[2] = {0, 0}, biased_wins[2] = {0, 0};
    for (int i = 0; i < 200; ++i) {
      ++fair_wins[(co_await select(a.cancelled(), b.cancelled())).index()];
      ++biased_wins[(co_await select_biased(a.cancelled(), b.cancelled())).index()];
    }
    // Both sides win a fair share (the chance of under 40 of 200 is ~1e-18).
    EXPECT_GT(fair_wins[0], 40);
    EXPECT_GT(fair_wins[1], 40);
    EXPECT_EQ(biased_wins[0], 200);
  });
}

TEST(AsyncSelect, ReturnsTheWinnersValueAndCancelsTheRest) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [tx, rx] = make_queue<int>();
    auto [done_tx, done_rx] = make_oneshot<std::string>();
    auto sender = spawn(vt.ctx.get_executor(), [&, tx = std::move(tx)]() -> awaitable<void> {
      co_await vt.clock.sleep_for(2s);
      tx.send(9);
    });
    // Virtual time does not move until this coroutine suspends, so the sender's 2 s are counted
    // from here as well.
    auto start = vt.clock.now();
    auto r =
        co_await select(rx.receive_branch(), done_rx.receive_branch(), vt.clock.sleep_for(10s));
    // std::get<0> below throws if another branch won, so the test ends here in that case.
    CO_ASSERT_TRUE(r.index() == 0u);
    EXPECT_EQ(std::get<0>(r), 9);
    EXPECT_EQ(vt.clock.now() - start, 2s);
    EXPECT_EQ(vt.clock.sleepers(), 0u);  // the 10 s sleep was cancelled
    // The one-shot lost and still delivers.
    EXPECT_TRUE(done_tx.send("later"));
    EXPECT_EQ(done_rx.try_receive(), "later");
  });
}

TEST(AsyncSelect, TimeoutGivesTheResultUnlessTheLimitComesFirst) {
  struct Case {
    std::chrono::seconds work;
    bool finished;
  } cases[] = {{5s, true}, {10s, true} /* a tie: the result wins */, {11s, false}};
  for (const auto& c : cases) {
    // run() stops its io_context when it is done, so each case starts on one of its own.
    VirtualTime vt;
    vt.run([&]() -> awaitable<void> {
      auto start = vt.clock.now();
      // The lambda is a temporary whose captures the coroutine still uses. It lives to the end of
      // the full expression, which includes the co_await, so it must not be split off into an
      // earlier statement.
      auto r = co_await timeout(vt.clock, 10s, [&]() -> awaitable<int> {
        co_await vt.clock.sleep_for(c.work);
        co_return 1;
      }());
      EXPECT_EQ(r.has_value(), c.finished) << c.work.count();
      // The three cases end after 5, 10 and 10 s: the 11 s job is cut off at the limit.
      EXPECT_EQ(vt.clock.now() - start, std::min<Clock::duration>(c.work, 10s));
    });
  }
}

TEST(AsyncSelect, ABranchThatThrowsWinsWithItsException) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    // Kept in a named variable so that the captures outlive the coroutine made from it.
    auto failing = [&]() -> awaitable<int> {
      co_await vt.clock.sleep_for(1s);
      throw std::runtime_error("refused");
    };
    // Stays false if select() returns normally or the exception carries another message.
    bool threw = false;
    try {
      co_await select(failing(), vt.clock.sleep_for(5s));
    } catch (const std::runtime_error& e) {
      threw = std::string(e.what()) == "refused";
    }
    EXPECT_TRUE(threw);
  });
}

TEST(AsyncSelect, AbortingTheTaskCancelsEveryBranch) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    // Nobody cancels this token, so within the test's time only the abort can end the select.
    CancellationToken never;
    auto task = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
      co_await select(never.cancelled(), vt.clock.sleep_for(1h));
    });
    co_await vt.clock.sleep_for(1s);
    task.abort();
    auto r = co_await task.join();
    EXPECT_TRUE(!r && r.error().is_aborted());
    EXPECT_EQ(vt.clock.sleepers(), 0u);
  });
}

}  // namespace
}  // namespace tessild::async
