#include "base/async/ring.hpp"

#include <cstddef>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessild::async {
namespace {

// Long enough to live on the heap, so a value lost or dropped twice shows
// under the sanitizers.
std::string value(int n) {
  return "a value long enough to be allocated #" + std::to_string(n);
}

std::vector<std::string> contents(const Ring<std::string>& ring) {
  return {ring.begin(), ring.end()};
}

// Pushes and pops as a deque would, checking order all along; a step of
// `push` values then `pop` fronts.
struct Steps {
  const char* name;
  std::vector<std::pair<int, int>> steps;
};

TEST(AsyncRing, KeepsFirstInFirstOutAcrossWrapAndGrowth) {
  const Steps cases[] = {
      {"fills past the first buffer", {{40, 0}, {0, 40}}},
      // Head moved on, so the values wrap the end before the buffer grows.
      {"grows while wrapped", {{12, 0}, {0, 10}, {12, 0}, {20, 0}, {0, 34}}},
      {"drains and refills many times", {{10, 7}, {10, 7}, {10, 7}, {10, 7}, {10, 22}}},
      {"one at a time", {{1, 1}, {1, 1}, {1, 0}, {1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ring<std::string> ring;
    std::deque<std::string> model;
    int next = 0;
    for (auto [push, pop] : c.steps) {
      for (int i = 0; i < push; ++i) {
        ring.push_back(value(next));
        model.push_back(value(next));
        ++next;
        // The newest, also where the values wrap the buffer's end.
        ASSERT_EQ(ring.back(), model.back());
      }
      for (int i = 0; i < pop; ++i) {
        ASSERT_EQ(ring.front(), model.front());
        ring.pop_front();
        model.pop_front();
      }
      ASSERT_EQ(ring.size(), model.size());
      ASSERT_EQ(contents(ring), std::vector<std::string>(model.begin(), model.end()));
    }
    EXPECT_TRUE(ring.empty());
  }
}

TEST(AsyncRing, ReusesItsStorageOnceBigEnough) {
  Ring<std::string> ring;
  for (int i = 0; i < 20; ++i) ring.push_back(value(i));
  const std::size_t grown = ring.capacity();
  ring.clear();
  EXPECT_TRUE(ring.empty());
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 13; ++i) ring.push_back(value(i));
    for (int i = 0; i < 13; ++i) ring.pop_front();
  }
  EXPECT_EQ(ring.capacity(), grown);
}

TEST(AsyncRing, SwapAndMoveCarryTheValuesAndTheStorage) {
  Ring<std::string> a;
  Ring<std::string> b;
  for (int i = 0; i < 3; ++i) a.push_back(value(i));
  a.pop_front();
  b.swap(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(contents(b), (std::vector<std::string>{value(1), value(2)}));
  Ring<std::string> c(std::move(b));
  EXPECT_TRUE(b.empty());
  c.push_back(value(3));
  a = std::move(c);
  EXPECT_EQ(contents(a), (std::vector<std::string>{value(1), value(2), value(3)}));
}

// A value whose copy and move throw once `fragile_armed` runs out, counting the
// live ones; `Copyable` false leaves only the move, which may throw.
int fragile_live = 0;
int fragile_armed = -1;
void fragile_throw() {
  if (fragile_armed >= 0 && fragile_armed-- == 0) throw std::runtime_error("refused");
}
template <bool Copyable>
struct Fragile {
  std::string text;
  explicit Fragile(int n) : text(value(n)) { ++fragile_live; }
  Fragile(const Fragile& other) requires Copyable : text((fragile_throw(), other.text)) {
    ++fragile_live;
  }
  Fragile(Fragile&& other) noexcept(false) : text((fragile_throw(), std::move(other.text))) {
    ++fragile_live;
  }
  Fragile& operator=(const Fragile&) = delete;
  ~Fragile() { --fragile_live; }
};

// Growth that throws part way loses no value, drops none twice and leaks
// nothing; with a copy to fall back on, the ring is as it was.
template <bool Copyable>
void throwing_growth(int throw_at) {
  SCOPED_TRACE(::testing::Message() << "copyable " << Copyable << ", throw at " << throw_at);
  fragile_live = 0;
  {
    Ring<Fragile<Copyable>> ring;
    // Full, and wrapped past the end of its buffer.
    for (int i = 0; i < 16; ++i) ring.push_back(Fragile<Copyable>(i));
    for (int i = 0; i < 5; ++i) ring.pop_front();
    for (int i = 16; i < 21; ++i) ring.push_back(Fragile<Copyable>(i));
    ASSERT_EQ(ring.size(), ring.capacity());
    fragile_armed = throw_at;
    EXPECT_THROW(ring.push_back(Fragile<Copyable>(21)), std::runtime_error);
    fragile_armed = -1;
    EXPECT_EQ(fragile_live, 16);
    ASSERT_EQ(ring.size(), 16u);
    if (Copyable) {
      int n = 5;
      for (const auto& v : ring) EXPECT_EQ(v.text, value(n++));
    }
    ring.push_back(Fragile<Copyable>(22));
    EXPECT_EQ(ring.size(), 17u);
    EXPECT_EQ(fragile_live, 17);
  }
  EXPECT_EQ(fragile_live, 0);
}

TEST(AsyncRing, GrowthThatThrowsKeepsEveryValueOnce) {
  // The new value's own move first, then the old values' at the start,
  // the middle and the last.
  for (int throw_at : {0, 1, 8, 16}) {
    throwing_growth<true>(throw_at);
    throwing_growth<false>(throw_at);
  }
}

}  // namespace
}  // namespace tessild::async
