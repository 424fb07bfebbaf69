/*
 * Checks select, select_biased and timeout over two kinds of branch: coroutines such as a sleep,
 * and checks such as receive_branch(), which look at a source and park on it until it is ready.
 * The winner's value comes back in a variant whose index is the position of the branch. Losers are
 * cancelled, and must take nothing from their source and leave no sleeper on the clock. Virtual
 * time makes the elapsed durations exact. Further tests abort a parked select, fire a source from
 * another thread, and check that loops of ready selects still let other coroutines run.
 */
#include "base/async/select.hpp"

#include <functional>
#include <thread>

#include "base/async/oneshot.hpp"
#include "base/async/queue.hpp"
#include "base/async/task.hpp"
#include "base/async/watch.hpp"
#include "base/async_support.hpp"

namespace tessild::async {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::VirtualTime;

TEST(AsyncSelect, FairSelectDoesNotAlwaysPickTheFirstReadyBranch) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    CancellationToken a, b;
    a.cancel();
    b.cancel();
    int fair_wins[2] = {0, 0}, biased_wins[2] = {0, 0};
    for (int i = 0; i < 200; ++i) {
      // Both tokens stay cancelled, so both branches are ready in each round and only the order of
      // preference decides.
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
    // The value comes at 2 s, the sleep would end at 10 s and the one-shot is not sent to before
    // the select is over, so branch 0 is the one that can win.
    auto sender = spawn(vt.ctx.get_executor(), [&, tx = std::move(tx)]() -> awaitable<void> {
      co_await vt.clock.sleep_for(2s);
      tx.send(9);
    });
    auto start = vt.clock.now();
    auto r =
        co_await select(rx.receive_branch(), done_rx.receive_branch(), vt.clock.sleep_for(10s));
    // The ASSERT macros of GoogleTest leave with a plain return, which a coroutine cannot contain.
    // Stopping here matters because std::get<0> throws when another branch has won.
    CO_ASSERT_TRUE(r.index() == 0u);
    EXPECT_EQ(std::get<0>(r), 9);
    EXPECT_EQ(vt.clock.now() - start, 2s);
    EXPECT_EQ(vt.clock.sleepers(), 0u);  // the 10 s sleep was cancelled
    // The one-shot lost and still delivers.
    EXPECT_TRUE(done_tx.send("later"));
    EXPECT_EQ(done_rx.try_receive(), "later");
  });
}

TEST(AsyncSelect, TaggedVoidWaitsAreTellableByTypeAndLosersAreCancelled) {
  // A void wait has no value to tell it by, and two sleeps look the same by type, so each wait
  // gets an empty tag type that names it in the result.
  struct Stopped {};
  struct Slept {};
  struct Overslept {};
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    CancellationToken token;
    auto r =
        co_await select(tagged<Stopped>(token.cancelled()), tagged<Slept>(vt.clock.sleep_for(5s)),
                        tagged<Overslept>(vt.clock.sleep_for(60s)));
    EXPECT_TRUE(std::holds_alternative<Slept>(r));
    EXPECT_EQ(vt.clock.sleepers(), 0u);
  });
}

TEST(AsyncSelect, TimeoutGivesTheResultUnlessTheLimitComesFirst) {
  struct Case {
    std::chrono::seconds work;
    bool finished;
  } cases[] = {{5s, true}, {10s, true} /* a tie: the result wins */, {11s, false}};
  for (const auto& c : cases) {
    VirtualTime vt;
    vt.run([&]() -> awaitable<void> {
      auto start = vt.clock.now();
      // The lambda object is a temporary that lives until the end of this full expression, so its
      // captures stay valid through the co_await. Keeping the awaitable for a later statement
      // would leave them dangling.
      auto r = co_await timeout(vt.clock, 10s, [&]() -> awaitable<int> {
        co_await vt.clock.sleep_for(c.work);
        co_return 1;
      }());
      EXPECT_EQ(r.has_value(), c.finished) << c.work.count();
      // Giving up happens at the limit and not when the work would end: 11 s of work takes 10 s
      // here, 5 s of work takes 5 s.
      EXPECT_EQ(vt.clock.now() - start, std::min<Clock::duration>(c.work, 10s));
    });
  }
}

TEST(AsyncSelect, ABranchThatThrowsWinsWithItsException) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto failing = [&]() -> awaitable<int> {
      co_await vt.clock.sleep_for(1s);
      throw std::runtime_error("refused");
    };
    bool threw = false;
    try {
      // The throw comes at 1 s, ahead of the 5 s sleep, and leaves through the co_await instead of
      // being stored in the variant.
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
    CancellationToken never;
    auto task = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
      co_await select(never.cancelled(), vt.clock.sleep_for(1h));
    });
    co_await vt.clock.sleep_for(1s);
    task.abort();
    auto r = co_await task.join();
    EXPECT_TRUE(!r && r.error().is_aborted());
    // The hour-long sleep must be off the clock, which shows that the abort reached the branches
    // and not just the task around them.
    EXPECT_EQ(vt.clock.sleepers(), 0u);
  });
}

// A select of checks beside a coroutine: aborted, it ends aborted, and when
// the coroutine wins the checks' wait ends without a trace.
TEST(AsyncSelect, AMixOfChecksAndACoroutineEndsCleanlyEitherWay) {
  for (bool abort : {true, false}) {
    VirtualTime vt;
    vt.run([&]() -> awaitable<void> {
      CancellationToken never;
      auto [tx, rx] = make_queue<int>();
      auto task = spawn(vt.ctx.get_executor(), [&]() -> awaitable<int> {
        // The token is never cancelled and the queue stays empty with its sender alive, so neither
        // check gets ready. Only the sleep can win, which is why the run without an abort expects
        // index 2.
        auto r = co_await select(checked_branch<int>([] { return 0; }, never.readiness()),
                                 rx.receive_branch(), vt.clock.sleep_for(1h));
        co_return static_cast<int>(r.index());
      });
      co_await vt.clock.sleep_for(1s);
      if (abort) {
        task.abort();
        auto r = co_await task.join();
        EXPECT_TRUE(!r && r.error().is_aborted());
      } else {
        auto r = co_await task.join();
        EXPECT_TRUE(r && *r == 2);
      }
      EXPECT_EQ(vt.clock.sleepers(), 0u);
      (void)tx;
    });
  }
}

// Four sources of the checked kind, one select parked on all of them.
struct Sources {
  // An optional, so that a case can drop the sender with reset() and make the queue end.
  std::optional<Sender<int>> queue_tx;
  Receiver<int> queue_rx;
  std::optional<OneshotSender<int>> oneshot_tx;
  OneshotReceiver<int> oneshot_rx;
  WatchSender<int> watch_tx;
  WatchReceiver<int> watch_rx;
  std::optional<OneshotSender<int>> task_go;
  Task<int> task;

  static Sources make(const boost::asio::any_io_executor& ex) {
    auto [qt, qr] = make_queue<int>();
    auto [ot, orx] = make_oneshot<int>();
    auto [wt, wr] = make_watch(0);
    auto [gt, gr] = make_oneshot<int>();
    // Finishes once go gets a value or loses its sender, so a test chooses the moment at which
    // join_branch() becomes ready.
    auto task = spawn(ex, [go = std::move(gr)]() mutable -> awaitable<int> {
      auto v = co_await go.receive();
      co_return v ? *v : -1;
    });
    // Aggregate initialisation goes by position, so this order must follow the order of the
    // fields.
    return {std::move(qt), std::move(qr), std::move(ot), std::move(orx),
            std::move(wt), std::move(wr), std::move(gt), std::move(task)};
  }

  // Which branch won, and the value it gave.
  awaitable<std::pair<std::size_t, int>> select_one() {
    auto q = queue_rx.receive_branch();
    auto o = oneshot_rx.receive_branch();
    auto w = watch_rx.changed_branch();
    auto t = task.join_branch();
    // The order of the arguments sets the index that the switch below and the table of cases rely
    // on.
    auto got = co_await select(std::move(q), std::move(o), std::move(w), std::move(t));
    // Brings four result types down to one int: -1 stands for an ended queue, a dropped one-shot
    // or a closed watch, and -2 for a task that gave no value. A watch change carries no value of
    // its own, so the current one is borrowed.
    switch (got.index()) {
      case 0:
        co_return std::pair{got.index(), std::get<0>(got).value_or(-1)};
      case 1:
        co_return std::pair{got.index(), std::get<1>(got).value_or(-1)};
      case 2:
        co_return std::pair{got.index(), std::get<2>(got) ? watch_rx.borrow() : -1};
      default:
        co_return std::pair{got.index(), std::get<3>(got).value_or(-2)};
    }
  }
};

TEST(AsyncSelect, AParkedSelectOfChecksWakesForEachKindOfSource) {
  struct Case {
    const char* name;
    // Makes exactly one source ready; it runs either on the select's own context or on a separate
    // thread.
    std::function<void(Sources&)> fire;
    std::size_t branch;
    int value;
  } cases[] = {
      {"queue value", [](Sources& s) { s.queue_tx->send(1); }, 0, 1},
      {"queue end", [](Sources& s) { s.queue_tx.reset(); }, 0, -1},
      {"one-shot value", [](Sources& s) { (void)s.oneshot_tx->send(2); }, 1, 2},
      {"one-shot dropped", [](Sources& s) { s.oneshot_tx.reset(); }, 1, -1},
      {"watch change", [](Sources& s) { s.watch_tx.send(3); }, 2, 3},
      {"task end", [](Sources& s) { (void)s.task_go->send(4); }, 3, 4},
  };
  for (const auto& c : cases) {
    for (bool other_thread : {false, true}) {
      VirtualTime vt;
      vt.run([&]() -> awaitable<void> {
        auto s = Sources::make(vt.ctx.get_executor());
        // Declared after s on purpose of lifetime: a jthread joins in its destructor, and
        // destruction in reverse order puts that join before s goes away.
        std::jthread firing;
        auto fire = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
          // Gives select_one() time to park on all four sources, so that firing has to wake it.
          co_await vt.clock.sleep_for(1s);
          if (other_thread)
            firing = std::jthread([&] { c.fire(s); });
          else
            c.fire(s);
        });
        auto start = vt.clock.now();
        auto [branch, value] = co_await s.select_one();
        EXPECT_EQ(branch, c.branch) << c.name << " " << other_thread;
        EXPECT_EQ(value, c.value) << c.name << " " << other_thread;
        EXPECT_EQ(vt.clock.now() - start, 1s) << c.name;
        // The queue still wakes a waiter after its entry was left behind.
        if (c.branch != 0) {
          auto later = spawn(vt.ctx.get_executor(), [&]() -> awaitable<std::optional<int>> {
            co_return co_await s.queue_rx.receive();
          });
          // Lets the receive park, so the 5 has to wake it through the queue that the earlier
          // select had also waited on.
          co_await vt.clock.sleep_for(1s);
          s.queue_tx->send(5);
          EXPECT_EQ(co_await later.join(), 5) << c.name;
        }
        (void)s.task_go->send(0);
        // In the first five cases the task is still waiting on go, and the 0 just sent lets it
        // end. In the last case it was already told to end with 4, so the result of that send is
        // ignored.
        co_await s.task.join();
      });
    }
  }
}

TEST(AsyncSelect, ABusyLoopOfReadySelectsGivesWay) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [tx, rx] = make_queue<int>();
    auto [idle_tx, idle_rx] = make_queue<int>();
    tx.send(0);
    rx.close();  // ready for good: a value, then the end
    // No select in this loop has to wait for its source, so other work gets a turn only if select
    // gives way by itself.
    co_await testing::expect_busy_loop_gives_way(vt, [&]() -> awaitable<void> {
      co_await select(rx.receive_branch(), idle_rx.receive_branch());
    });
  });
}

// A loop that drains what a select's winner has ready besides, counting
// each take, gives way as soon as one with a select per value would.
TEST(AsyncSelect, CountedReadyTakesBesideASelectGiveWayAsSoon) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [tx, rx] = make_queue<int>();
    constexpr int kValues = 10000;
    for (int i = 0; i < kValues; ++i) tx.send(i);
    int taken = 0;
    auto busy = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
      for (;;) {
        co_await select(rx.receive_branch());
        // This counts the value the select took. When count_ready_take() returns false, the inner
        // loop stops before taking another value and control goes back to the select, where the
        // task can be suspended.
        ++taken;
        while (count_ready_take() && rx.try_receive()) ++taken;
      }
    });
    int seen_by_other = -1;
    auto other = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
      // Records how far busy had got when this coroutine first had its turn.
      seen_by_other = taken;
      co_return;
    });
    co_await other.join();
    // Above 0 means that busy ran first; below 1000 means that it gave way long before the 10000
    // values were used up.
    EXPECT_GT(seen_by_other, 0);
    EXPECT_LT(seen_by_other, 1000);
    // The loop has no exit of its own: with tx alive, an emptied queue would only leave it parked.
    busy.abort();
    auto r = co_await busy.join();
    EXPECT_TRUE(!r && r.error().is_aborted());
    EXPECT_LT(taken, kValues);
  });
}

TEST(AsyncSelect, AbortingATaskParkedOnChecksLeavesTheSourcesWorking) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [tx, rx] = make_queue<int>();
    auto [other_tx, other_rx] = make_queue<int>();
    auto task = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
      co_await select(rx.receive_branch(), other_rx.receive_branch());
    });
    co_await vt.clock.sleep_for(1s);
    task.abort();
    auto r = co_await task.join();
    EXPECT_TRUE(!r && r.error().is_aborted());
    // Nothing was taken, and the queues still wake a new waiter.
    auto later = spawn(vt.ctx.get_executor(), [&]() -> awaitable<int> {
      auto got = co_await select(rx.receive_branch(), other_rx.receive_branch());
      co_return got.index() == 1 ? std::get<1>(got).value_or(-1) : -1;
    });
    co_await vt.clock.sleep_for(1s);
    other_tx.send(8);
    EXPECT_EQ(co_await later.join(), 8);
    // Nothing was sent to this queue and its sender is still alive, so the answer is Empty and not
    // Closed.
    EXPECT_EQ(rx.try_receive().error(), TryRecvError::Empty);
  });
}

// After giving way, a biased select looks at its branches again: the first
// one may have got ready meanwhile, and then it wins.
TEST(AsyncSelect, ABiasedSelectThatGaveWayStillPrefersItsFirstBranch) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [first_tx, first_rx] = make_queue<int>();
    auto [second_tx, second_rx] = make_queue<int>();
    bool sent_first = false;
    // Runs only when a select of the loop below gives way.
    auto other = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
      co_await testing::yield();
      first_tx.send(1);
      // Follows the send with no co_await between, so once the loop sees the flag, first_rx
      // already has its value.
      sent_first = true;
    });
    for (int i = 0; i < 1000 && !sent_first; ++i) {
      // Keeps the second branch ready in each round, so the select has no need to park and lets
      // the other coroutine in only by giving way.
      second_tx.send(i);
      auto r = co_await select_biased(first_rx.receive_branch(), second_rx.receive_branch());
      // The flag was false when this round began, so it changed while the select was suspended.
      // The second branch was ready all along, yet the first now has a value too and must win.
      if (sent_first) {
        EXPECT_EQ(r.index(), 0u) << "the second branch won after " << i;
      }
    }
    // Without this, 1000 rounds in which no select gave way would pass with the check in the loop
    // never reached.
    EXPECT_TRUE(sent_first);
    co_await other.join();
  });
}

}  // namespace
}  // namespace tessild::async
