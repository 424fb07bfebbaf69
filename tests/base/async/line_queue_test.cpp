/*
 * Tests a queue that joins pushed lines, each with its line feed, into batches and reports the
 * length of every line in a batch. A push names the room it may fill and is refused as Full or
 * Closed; a take yields one batch and returns false when nothing is held. The tests compare the
 * bytes and lengths that come out with what went in, including lines whose storage is handed over.
 * The last ones cover closing and waiting for readiness.
 */
#include "base/async/line_queue.hpp"

#include <string>
#include <vector>

#include "base/async/task.hpp"
#include "base/async_support.hpp"

namespace tessild::async {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::VirtualTime;
using Refusal = LineQueue::Refusal;

struct Taken {
  std::string bytes;
  std::vector<std::size_t> lengths;
  bool operator==(const Taken&) const = default;
};

// Drains the queue, keeping the batch boundaries. The lengths are popped until empty, so each
// round starts with a clean ring.
std::vector<Taken> take_all(LineQueue& queue) {
  std::vector<Taken> out;
  std::string batch;
  Ring<std::size_t> lengths;
  while (queue.take(batch, lengths)) {
    out.push_back({batch, {}});
    for (; !lengths.empty(); lengths.pop_front()) out.back().lengths.push_back(lengths.front());
  }
  return out;
}

// Batches cut at whole lines by the bound, and the room rule at its edge.
TEST(AsyncLineQueue, BatchesAndRoom) {
  struct Case {
    const char* name;
    std::size_t batch_bytes;
    std::size_t room;
    std::vector<std::string> lines;
    std::vector<std::expected<void, Refusal>> pushed;
    std::vector<Taken> taken;
  };
  const std::expected<void, Refusal> ok;
  const auto full = std::unexpected(Refusal::Full);
  // Lengths and room count the line feed. With a bound of 8, "ab" and "cd" make 6 bytes, still
  // short, so "efgh" joins and the batch ends at 11. With room for 6, two lines of 3 fit exactly
  // and "e" is refused. With room for 4, a line of 9 still enters an empty queue, so that no line
  // is too long to ever be sent.
  const Case cases[] = {
      {"lines join until the batch reaches the bound",
       8,
       100,
       {"ab", "cd", "efgh", "ij"},
       {ok, ok, ok, ok},
       {{"ab\ncd\nefgh\n", {3, 3, 5}}, {"ij\n", {3}}}},
      {"a line past the bound makes a batch of its own",
       4,
       100,
       {"abcdefgh", "i"},
       {ok, ok},
       {{"abcdefgh\n", {9}}, {"i\n", {2}}}},
      {"an empty line is a line feed", 8, 100, {"", "a"}, {ok, ok}, {{"\na\n", {1, 2}}}},
      {"room taken to the byte, then refused",
       100,
       6,
       {"ab", "cd", "e"},
       {ok, ok, full},
       {{"ab\ncd\n", {3, 3}}}},
      {"an empty queue takes any line",
       100,
       4,
       {"abcdefgh", "a"},
       {ok, full},
       {{"abcdefgh\n", {9}}}},
  };
  for (const auto& c : cases) {
    LineQueue queue(c.batch_bytes);
    std::vector<std::expected<void, Refusal>> pushed;
    for (const auto& line : c.lines) pushed.push_back(queue.push(line, c.room));
    EXPECT_EQ(pushed, c.pushed) << c.name;
    EXPECT_EQ(take_all(queue), c.taken) << c.name;
    EXPECT_EQ(queue.held(), 0u) << c.name;
  }
}

// A line handed over: a large one's storage is taken, a small one is
// copied and left to its owner, a refused one is left whole; the order and
// the room rule are those of a copied line.
TEST(AsyncLineQueue, HandedOverLinesKeepOrderAndOnlyLargeOnesAreTaken) {
  // One byte past the limit is enough for the line's storage to be taken instead of copied.
  const std::string big(LineQueue::kKeptBytes + 1, 'b');
  const std::string small = "s";
  LineQueue queue(64);
  std::string a = small, b, c = small;
  // Without the spare byte, appending the line feed could reallocate, and the address compared
  // below would change even though the storage was handed over.
  b.reserve(big.size() + 1);  // room for the line feed, as a writer leaves
  b = big;
  const char* big_storage = b.data();
  ASSERT_TRUE(queue.push_taking(a, 1 << 30));
  ASSERT_TRUE(queue.push_taking(b, 1 << 30));
  ASSERT_TRUE(queue.push_taking(c, 1 << 30));
  EXPECT_EQ(a, small);
  EXPECT_EQ(c, small);
  EXPECT_TRUE(b.empty());
  std::string refused = big;
  // The lines already held take more than big.size() bytes, so this room is used up.
  EXPECT_EQ(queue.push_taking(refused, big.size()), std::unexpected(Refusal::Full));
  EXPECT_EQ(refused, big);
  std::string got;
  std::vector<std::size_t> lengths;
  bool storage_moved = false;
  std::string batch;
  Ring<std::size_t> taken;
  while (queue.take(batch, taken)) {
    // The large line's own buffer must come out as a batch, which shows its bytes were not copied
    // on the way.
    storage_moved |= batch.data() == big_storage;
    got += batch;
    for (; !taken.empty(); taken.pop_front()) lengths.push_back(taken.front());
  }
  EXPECT_EQ(got, small + "\n" + big + "\n" + small + "\n");
  EXPECT_EQ(lengths, (std::vector<std::size_t>{2, big.size() + 1, 2}));
  EXPECT_TRUE(storage_moved);
  queue.close();
  std::string late = big;
  // The queue is empty and the room ample, so only the close can refuse this line.
  EXPECT_EQ(queue.push_taking(late, 1 << 30), std::unexpected(Refusal::Closed));
  EXPECT_EQ(late, big);
}

// Takes between pushes, batches given back with their storage and reused:
// every line comes out once, whole and in order.
TEST(AsyncLineQueue, KeepsOrderAcrossTakesBetweenPushes) {
  LineQueue queue(64);
  std::string sent, got;
  std::string batch;
  Ring<std::size_t> lengths;
  std::size_t lines_got = 0;
  for (int i = 0; i < 2000; ++i) {
    // The padding runs from 0 to 96 characters, so lines fall on both sides of the 64-byte bound.
    std::string line = std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x');
    ASSERT_TRUE(queue.push(line, std::size_t{1} << 20)) << i;
    sent += line + '\n';
    // Seven pushes to one take let a backlog build up, so batches are cut while lines wait behind
    // them. The push just above means the take always finds something.
    if (i % 7 != 0) continue;
    ASSERT_TRUE(queue.take(batch, lengths));
    std::size_t at = 0;
    for (; !lengths.empty(); lengths.pop_front(), ++lines_got) {
      // Adding up the lengths must land just past a line feed each time and finish at the end of
      // the batch.
      at += lengths.front();
      EXPECT_EQ(batch[at - 1], '\n');
    }
    EXPECT_EQ(at, batch.size());
    got += batch;
  }
  while (queue.take(batch, lengths)) {
    for (; !lengths.empty(); lengths.pop_front()) ++lines_got;
    got += batch;
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(lines_got, 2000u);
  EXPECT_EQ(queue.held(), 0u);
}

TEST(AsyncLineQueue, CloseRefusesLinesAndKeepsThoseHeld) {
  LineQueue queue(64);
  ASSERT_TRUE(queue.push("a", 4));
  queue.close();
  // The room is looked at first, as a full queue stays full once closed.
  EXPECT_EQ(queue.push("bcd", 4), std::unexpected(Refusal::Full));
  // The held "a" counts 2 bytes and "b" would add 2, which just fits the room of 4, so the refusal
  // comes from the close. "bcd" would have made 6.
  EXPECT_EQ(queue.push("b", 4), std::unexpected(Refusal::Closed));
  EXPECT_EQ(take_all(queue), (std::vector<Taken>{{"a\n", {2}}}));
}

TEST(AsyncLineQueue, ReadyWaitsForALineOrTheClose) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    // A fresh queue for each round, since one is woken by a push and the other by the close.
    for (bool closing : {false, true}) {
      LineQueue queue(64);
      bool ready = false;
      auto waiter = spawn(vt.ctx.get_executor(), [&]() -> awaitable<void> {
        co_await queue.ready();
        ready = true;
      });
      co_await vt.clock.sleep_for(1s);
      // A second has passed with nothing pushed, so the waiter must still be suspended.
      EXPECT_FALSE(ready);
      if (closing)
        queue.close();
      else
        EXPECT_TRUE(queue.push("a", 64));
      EXPECT_TRUE((co_await waiter.join()).has_value());
      EXPECT_TRUE(ready);
    }
  });
}

}  // namespace
}  // namespace tessild::async
