/*
 * Checks a queue with copyable senders and one receiver: values come out in the order sent, the
 * end shows only after what is queued has been taken, and a receive that is given up takes
 * nothing. Tests that wait run under VirtualTime, where a sleep or a yield lets a spawned reader
 * park before the test goes on. Senders sit in an optional where one must go at a set point,
 * because the end depends on the last of them. The final test uses real threads on a plain
 * io_context.
 */
#include "base/async/queue.hpp"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/async/cancel.hpp"
#include "base/async/select.hpp"
#include "base/async/task.hpp"
#include "base/async_support.hpp"

namespace tessild::async {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::VirtualTime;

// Copies from front to back, so a comparison checks the order as well as the values.
std::vector<int> contents(const Ring<int>& ring) {
  return {ring.begin(), ring.end()};
}

TEST(AsyncQueue, EndsOnlyWhenTheLastSenderIsGone) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [tx, rx] = make_queue<int>();
    std::optional<Sender<int>> first(std::move(tx));
    // A copy is a second sender: resetting either one alone leaves the queue open.
    std::optional<Sender<int>> second(*first);
    std::vector<std::optional<int>> got;
    auto reader = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
      for (;;) {
        auto v = co_await rx.receive();
        got.push_back(v);
        if (!v) co_return;
      }
    });

    EXPECT_TRUE(first->send(1));
    EXPECT_TRUE(second->send(2));
    first.reset();
    co_await vt.clock.sleep_for(1s);
    // One sender is left: the reader is still waiting, not at the end.
    EXPECT_EQ(got, (std::vector<std::optional<int>>{1, 2}));
    EXPECT_FALSE(reader.is_finished());

    EXPECT_TRUE(second->send(3));
    // Dropped with no co_await after the send, so the reader must still get 3 before the nullopt
    // that marks the end.
    second.reset();
    EXPECT_TRUE((co_await reader.join()).has_value());
    EXPECT_EQ(got, (std::vector<std::optional<int>>{1, 2, 3, std::nullopt}));
  });
}

TEST(AsyncQueue, SendFailsWithTheValueOnceTheReceiverIsGone) {
  // The value is move-only, so a refused send can return it only by moving it into the error: the
  // 7 comes back in sent.error().value.
  auto [tx, rx] = make_queue<std::unique_ptr<int>>();
  EXPECT_TRUE(tx.send(std::make_unique<int>(1)));
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto sent = tx.send(std::make_unique<int>(7));
  ASSERT_FALSE(sent);
  ASSERT_TRUE(sent.error().value);
  EXPECT_EQ(*sent.error().value, 7);
  EXPECT_EQ(sent.error().what(), "the receiving side was dropped");
}

TEST(AsyncQueue, CloseRefusesSendsButKeepsWhatIsQueued) {
  auto [tx, rx] = make_queue<int>();
  EXPECT_EQ(rx.try_receive().error(), TryRecvError::Empty);
  ASSERT_TRUE(tx.send(1));
  // The sender is still alive here, so it is close() alone that turns Empty into Closed once the
  // queued 1 has been taken.
  rx.close();
  EXPECT_FALSE(tx.send(2));
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_EQ(rx.try_receive().error(), TryRecvError::Closed);
}

TEST(AsyncQueue, TakingAllKeepsTheOrderBehindWhatIsHeld) {
  auto [tx, rx] = make_queue<int>();
  Ring<int> held;
  held.push_back(1);
  // With nothing queued the call fails and must leave the held 1 in place, which the comparison
  // below confirms.
  EXPECT_EQ(rx.try_receive_all(held).error(), TryRecvError::Empty);
  ASSERT_TRUE(tx.send(2));
  ASSERT_TRUE(tx.send(3));
  ASSERT_TRUE(rx.try_receive_all(held));
  EXPECT_EQ(contents(held), (std::vector<int>{1, 2, 3}));
  // Into an empty one, and what comes later is queued again.
  Ring<int> fresh;
  ASSERT_TRUE(tx.send(4));
  ASSERT_TRUE(rx.try_receive_all(fresh));
  // Sent after fresh took the 4, so the 5 must go to the queue and not into the ring already
  // filled.
  ASSERT_TRUE(tx.send(5));
  EXPECT_EQ(contents(fresh), (std::vector<int>{4}));
  EXPECT_EQ(rx.try_receive(), 5);
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_receive_all(fresh).error(), TryRecvError::Closed);
}

TEST(AsyncQueue, AReceiveTakesTheOldestAtOnceAndAnAbandonedOneTakesNothing) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [tx, rx] = make_queue<int>();
    std::optional<Sender<int>> sender(std::move(tx));
    for (int v : {1, 2, 3}) EXPECT_TRUE(sender->send(v));
    EXPECT_EQ(co_await rx.receive(), 1);
    EXPECT_EQ(co_await rx.receive(), 2);
    EXPECT_EQ(rx.try_receive(), 3);

    // Given up while waiting, by a timeout and by an abort.
    EXPECT_EQ(co_await timeout(vt.clock, 1s, rx.receive()), std::nullopt);
    auto aborted = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
      co_await rx.receive();
      ADD_FAILURE() << "an aborted receive completed";
    });
    // Lets the task run up to its receive, so the abort meets a parked wait.
    co_await testing::yield();
    aborted.abort();
    EXPECT_FALSE(co_await aborted.join());

    // A waiting receive wakes for the next value; what the abandoned ones
    // would have had is all still there, in order, then the end.
    std::optional<int> woke;
    auto waiter = spawn(vt.ctx.get_executor(),
                        [&]() -> awaitable<void> { woke = (co_await rx.receive()).value_or(0); });
    co_await testing::yield();
    // The waiter takes only the 4. The 5 and 6 stay for the receives below, and the end follows
    // them because the sender is reset next.
    for (int v : {4, 5, 6}) EXPECT_TRUE(sender->send(v));
    sender.reset();
    co_await waiter.join();
    EXPECT_EQ(woke, 4);
    EXPECT_EQ(co_await rx.receive(), 5);
    EXPECT_EQ(co_await rx.receive(), 6);
    EXPECT_EQ(co_await rx.receive(), std::nullopt);
  });
}

TEST(AsyncQueue, LosingASelectKeepsTheValueQueued) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [tx, rx] = make_queue<int>();
    CancellationToken token;
    token.cancel();
    EXPECT_TRUE(tx.send(5));
    // Both are ready; the token has precedence.
    auto r = co_await select_biased(token.cancelled(), rx.receive_branch());
    EXPECT_EQ(r.index(), 0u);
    EXPECT_EQ(rx.try_receive(), 5);
  });
}

TEST(AsyncQueue, AMatchWaitsForItsValueAndTakesNothing) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [tx, rx] = make_queue<int>();
    std::optional<Sender<int>> sender(std::move(tx));
    auto negative = [](int v) { return v < 0; };
    std::optional<bool> matched;
    auto waiter = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
      // The hour bounds the wait: if no match came, the sleep would win and matched would stay
      // empty.
      auto won = co_await select(rx.match_branch(negative), vt.clock.sleep_for(1h));
      if (won.index() == 0) matched = std::get<0>(won);
    });
    EXPECT_TRUE(sender->send(1));
    EXPECT_TRUE(sender->send(2));
    co_await vt.clock.sleep_for(1s);
    EXPECT_FALSE(matched);
    // The match looks past the front of the queue: 1 and 2 are still ahead of -3, and all three
    // remain to be received afterwards.
    EXPECT_TRUE(sender->send(-3));
    co_await waiter.join();
    EXPECT_EQ(matched, true);
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_EQ(rx.try_receive(), 2);
    EXPECT_EQ(rx.try_receive(), -3);

    // The end is ready too, with no match.
    sender.reset();
    auto ended = co_await select(rx.match_branch(negative));
    EXPECT_EQ(std::get<0>(ended), false);
  });
}

TEST(AsyncQueue, ManyThreadsSendingToOneReceiver) {
  constexpr int kSenders = 4, kEach = 2000;
  boost::asio::io_context ctx;
  auto [tx, rx] = make_queue<int>();
  // One coroutine updates these, but it can resume on any of the three threads that run ctx.
  std::atomic<long> sum = 0;
  std::atomic<int> count = 0;
  auto reader = spawn(ctx.get_executor(), [&]() -> awaitable<void> {
    // The condition tests the optional and not the number in it, so only the end of the queue
    // stops the loop.
    while (auto v = co_await rx.receive()) {
      sum += *v;
      ++count;
    }
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([tx = tx] {
      for (int i = 1; i <= kEach; ++i) EXPECT_TRUE(tx.send(i));
    });
  { auto last = std::move(tx); }
  // The outer tx is gone by now, so the end comes when the last sending thread lets go of its
  // copy. The reader then finishes, ctx runs out of work and the runners return; a sender kept
  // alive here would leave them waiting.
  std::vector<std::thread> runners;
  for (int i = 0; i < 3; ++i) runners.emplace_back([&] { ctx.run(); });
  for (auto& t : senders) t.join();
  for (auto& t : runners) t.join();
  EXPECT_TRUE(reader.is_finished());
  EXPECT_EQ(count, kSenders * kEach);
  // Each sender adds 1 + 2 + ... + 2000 = 2001000, so four give 8004000 over 8000 values. Count
  // and sum together show a lost or repeated value.
  EXPECT_EQ(sum, long{kSenders} * kEach * (kEach + 1) / 2);
}

}  // namespace
}  // namespace tessild::async
