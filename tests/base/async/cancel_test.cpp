/*
 * Covers cancellation tokens as a tree and as a way to end waits. Cancelling reaches down to
 * children and grandchildren but not up to the parent or across to siblings, and copies of a token
 * share one state. The second test lets virtual time trigger the cancel while one task waits on a
 * child token and the test body races a long sleep against the token.
 */
#include "base/async/cancel.hpp"

#include "base/async/select.hpp"
#include "base/async/task.hpp"
#include "base/async_support.hpp"

namespace tessild::async {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::VirtualTime;

TEST(AsyncCancel, CancellingAParentCancelsItsDescendantsOnly) {
  CancellationToken root;
  auto child = root.child();
  auto grandchild = child.child();
  auto sibling = root.child();

  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(sibling.is_cancelled());

  auto copy = root;  // the same token
  copy.cancel();
  EXPECT_TRUE(root.is_cancelled());
  EXPECT_TRUE(sibling.is_cancelled());
  // A child made after the cancel starts out cancelled.
  EXPECT_TRUE(root.child().is_cancelled());
}

TEST(AsyncCancel, CancelledWakesWaitersAndStopsALongOperation) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    CancellationToken token;
    auto start = vt.clock.now();
    auto canceller = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
      co_await vt.clock.sleep_for(3s);
      token.cancel();
    });
    auto waiter = spawn(vt.ctx.get_executor(), token.child().cancelled());
    // A false result means the token won: the hour-long sleep ends at 3 s, when the canceller
    // fires.
    auto slept = co_await until_cancelled(token, vt.clock.sleep_for(1h));
    EXPECT_FALSE(slept);
    EXPECT_EQ(vt.clock.now() - start, 3s);
    EXPECT_TRUE((co_await waiter.join()).has_value());
    // The cancelled sleep left no sleeper behind.
    EXPECT_EQ(vt.clock.sleepers(), 0u);
  });
}

}  // namespace
}  // namespace tessild::async
