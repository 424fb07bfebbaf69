/*
 * Checks how one-shot and watch channels report a value, a change and the loss of the other side.
 * Where a side has to wait, the test runs as a coroutine under VirtualTime and spawns that side on
 * vt.ctx; a sleep on vt.clock lets it park before the test sends or drops. The other checks call
 * the channels directly, with no event loop. An end is dropped by moving it into a variable of a
 * nested block, which destroys it at the closing brace.
 */
#include <string>

#include "base/async/oneshot.hpp"
#include "base/async/select.hpp"
#include "base/async/task.hpp"
#include "base/async/watch.hpp"
#include "base/async_support.hpp"

namespace tessild::async {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::VirtualTime;

TEST(AsyncOneshot, DeliversTheValueOrReportsTheDroppedSide) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    {
      auto [tx, rx] = make_oneshot<std::string>();
      auto reader = spawn(vt.ctx.get_executor(), rx.receive());
      co_await vt.clock.sleep_for(1s);
      EXPECT_TRUE(tx.send("tail"));
      auto got = co_await reader.join();
      EXPECT_EQ(got.value().value(), "tail");
    }
    {
      auto [tx, rx] = make_oneshot<std::string>();
      auto reader = spawn(vt.ctx.get_executor(), rx.receive());
      // The reader parks during this sleep, so the drop has to wake a waiting receive.
      co_await vt.clock.sleep_for(1s);
      { auto dropped = std::move(tx); }
      auto got = co_await reader.join();
      EXPECT_EQ(got.value(), std::unexpected(RecvError{}));
    }
  });
  auto [tx, rx] = make_oneshot<std::string>();
  EXPECT_FALSE(tx.is_closed());
  { auto dropped = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto sent = tx.send("lost");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().value, "lost");
}

TEST(AsyncWatch, WaiterSeesTheClosedStateAfterTheLastChange) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [tx, rx] = make_watch(false);
    // A copy counts as a sender of its own, and the optional lets it be destroyed at a chosen
    // point.
    auto other_tx = std::optional(tx);
    std::vector<std::string> seen;
    auto waiter = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
      for (;;) {
        auto change = co_await rx.changed();
        if (!change) {
          seen.push_back(change.error().what());
          co_return;
        }
        seen.push_back(rx.borrow() ? "true" : "false");
      }
    });
    co_await vt.clock.sleep_for(1s);
    EXPECT_TRUE(tx.send(true));
    { auto gone = std::move(tx); }
    co_await vt.clock.sleep_for(1s);
    // One sender is left: still open.
    EXPECT_FALSE(waiter.is_finished());
    // A change made just before the last sender goes is still seen first.
    other_tx->send(false);
    // No co_await separates the send from this reset, so the waiter finds a change and a closed
    // state together and must report the change first.
    other_tx.reset();
    EXPECT_TRUE((co_await waiter.join()).has_value());
    EXPECT_EQ(seen, (std::vector<std::string>{"true", "false", "the sending side was dropped"}));
  });
}

TEST(AsyncWatch, VersionsAreSeenPerReceiver) {
  auto [tx, rx] = make_watch(0);
  EXPECT_FALSE(rx.has_changed());
  tx.send(1);
  tx.send(2);  // coalesced: a receiver sees the latest only
  // Copied while the change is unseen, so it is unseen in the copy too; subscribe() starts from
  // the current version instead.
  auto copy = rx;
  auto late = tx.subscribe();
  EXPECT_FALSE(late.has_changed());

  auto first = rx.borrow_and_update();
  EXPECT_EQ(first.value, 2);
  // Coalesced sends still count one by one: two sends give version 2.
  EXPECT_EQ(first.version, 2u);
  EXPECT_TRUE(first.changed);
  EXPECT_FALSE(first.closed);
  EXPECT_FALSE(rx.borrow_and_update().changed);
  EXPECT_TRUE(copy.has_changed());  // the copy keeps its own seen version

  EXPECT_EQ(tx.receiver_count(), 3u);
  { auto gone = std::move(tx); }
  auto last = copy.borrow_and_update();
  EXPECT_TRUE(last.changed);
  EXPECT_TRUE(last.closed);
}

TEST(AsyncWatch, WaitForReturnsTheFirstMatchingValueOrTheClosedState) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [tx, rx] = make_watch(0);
    // This copy of tx is the last sender once the outer one is dropped, so the channel closes when
    // the writer is done.
    auto writer = spawn(vt.ctx.get_executor(), [&, tx = tx]() -> awaitable<void> {
      for (int i = 1; i <= 5; ++i) {
        co_await vt.clock.sleep_for(1s);
        tx.send(i);
      }
    });
    { auto moved = std::move(tx); }
    auto three = co_await rx.wait_for([](int v) { return v >= 3; });
    EXPECT_EQ(three, 3);
    // Neither 4 nor 5 matches, so only the closing can end this wait.
    auto never = co_await rx.wait_for([](int v) { return v > 10; });
    EXPECT_EQ(never, std::unexpected(RecvError{}));
    EXPECT_TRUE(writer.is_finished());
  });
}

TEST(AsyncWatch, LosingASelectKeepsTheChangeUnseen) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [tx, rx] = make_watch(0);
    tx.send(1);
    auto r = co_await select_biased(vt.clock.sleep_for(0s), rx.changed_branch());
    EXPECT_EQ(r.index(), 0u);
    EXPECT_TRUE(rx.has_changed());
  });
}

}  // namespace
}  // namespace tessild::async
