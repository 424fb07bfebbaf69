/*
 * Checks a table limited by entry count, total bytes and bytes per entry. admission() decides from
 * the bound, the current load and the new size whether to admit, evict the oldest or refuse, and
 * put() is tested for the same limits on real tables. Each put returns a TablePut with what was
 * evicted or refused, and its warn() turns that into a log record when to_say is not zero. The
 * table keeps running totals behind to_say, which clear() resets.
 */
#include "base/bounded_table.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/log_capture.hpp"

namespace tessild {
namespace {

// Small enough to hit each limit by hand. An entry is charged for its key and its value, so with a
// one-letter key the largest value is 39 bytes.
constexpr TableBound kBound{.entries = 4, .bytes = 100, .entry_bytes = 40};

TEST(TableAdmission, JustBelowAndAboveEachBound) {
  struct Case {
    const char* name;
    TableLoad load;
    std::size_t bytes;
    Admission expected;
  };
  // Loads are {entries, bytes}. With 60 bytes held, 40 more make exactly 100 and are admitted;
  // with 61 they make 101, and the oldest has to go.
  const Case cases[] = {
      {"empty, the largest entry", {0, 0}, 40, Admission::Admit},
      {"empty, one byte over the entry limit", {0, 0}, 41, Admission::Refuse},
      {"over the entry limit, whatever the load", {4, 100}, 41, Admission::Refuse},
      {"one entry short of the count", {3, 10}, 1, Admission::Admit},
      {"at the count", {4, 10}, 1, Admission::EvictOldest},
      {"filling the bytes exactly", {2, 60}, 40, Admission::Admit},
      {"one byte past the bytes", {2, 61}, 40, Admission::EvictOldest},
      {"an empty entry in a table at both bounds", {4, 100}, 0, Admission::EvictOldest},
      {"an empty entry in a table short of the count", {3, 100}, 0, Admission::Admit},
  };
  for (const auto& c : cases) EXPECT_EQ(admission(kBound, c.load, c.bytes), c.expected) << c.name;
  // Whatever fits alone never finds an empty table full.
  EXPECT_EQ(admission({.entries = 1, .bytes = 10, .entry_bytes = 10}, {}, 10), Admission::Admit);
  // Refused rather than answered with EvictOldest, as no eviction can make room in a table of no
  // entries. The next line is the same for bytes: 6 is within the entry limit of 10 but can never
  // fit into 5.
  EXPECT_EQ(admission({.entries = 0, .bytes = 10, .entry_bytes = 10}, {}, 0), Admission::Refuse);
  EXPECT_EQ(admission({.entries = 1, .bytes = 5, .entry_bytes = 10}, {}, 6), Admission::Refuse);
}

// Claims a size without allocating it, which lets the cases set byte counts exactly.
struct Sized {
  std::size_t n = 0;
  std::size_t held_bytes() const { return n; }
};

// Gives the keys in the table's own order, oldest first, so comparisons check the order of
// eviction as well as the contents.
std::vector<std::string> keys(const BoundedTable<Sized>& table) {
  std::vector<std::string> out;
  table.for_each_key([&](std::string_view key) { out.emplace_back(key); });
  return out;
}

// Puts of a one-letter key and a value of `n` bytes, then the keys held,
// oldest first, and how many were dropped or refused.
TEST(BoundedTable, PutsDropTheOldestAndRefuseTheOversized) {
  struct Put {
    std::string key;
    std::size_t n;
  };
  struct Case {
    const char* name;
    std::vector<Put> puts;
    std::vector<std::string> held;
    std::size_t evicted;  // by the last put
    bool kept;            // the last put
  };
  // In the case that drops two, the entries weigh 11, 40, 40 and 40 with their keys. Dropping a
  // leaves 80 + 40 = 120, still over 100, so b goes too and the result is 80. A key put again
  // gives up its old entry before room is sought, hence no eviction at four entries; the old value
  // is lost even if the new one is refused.
  const Case cases[] = {
      {"four fit", {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}, {"a", "b", "c", "d"}, 0, true},
      {"a fifth drops the first",
       {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}},
       {"b", "c", "d", "e"},
       1,
       true},
      {"bytes to the byte", {{"a", 29}, {"b", 29}, {"c", 39}}, {"a", "b", "c"}, 0, true},
      {"a byte past them drops as many as it takes",
       {{"a", 10}, {"b", 39}, {"c", 39}, {"d", 39}},
       {"c", "d"},
       2,
       true},
      {"the largest entry alone", {{"a", 39}}, {"a"}, 0, true},
      {"a byte past the entry limit is refused, and takes nothing",
       {{"a", 1}, {"b", 40}},
       {"a"},
       0,
       false},
      {"a key put again is the newest, and counted once",
       {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"a", 2}},
       {"b", "c", "d", "a"},
       0,
       true},
      {"a key refused when put again is gone", {{"a", 1}, {"a", 40}}, {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoundedTable<Sized> table(kBound);
    TablePut last;
    // Only the outcome of the final put is kept, so evicted and kept in a case speak of that one
    // alone.
    for (const auto& put : c.puts) last = table.put(put.key, Sized{put.n});
    EXPECT_EQ(keys(table), c.held);
    EXPECT_EQ(last.evicted, c.evicted);
    EXPECT_EQ(last.kept, c.kept);
    std::size_t bytes = 0;
    for (const auto& key : c.held) bytes += key.size() + table.find(key)->n;
    EXPECT_EQ(table.bytes(), bytes);
    EXPECT_EQ(table.size(), c.held.size());
  }
}

TEST(BoundedTable, TakeEraseAndClearGiveTheirRoomBack) {
  BoundedTable<Sized> table(kBound);
  for (std::string key : {"a", "b", "c", "d"}) table.put(key, Sized{20});
  auto taken = table.take("b");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->n, 20u);
  EXPECT_FALSE(table.take("b"));
  EXPECT_TRUE(table.erase("c"));
  EXPECT_FALSE(table.erase("c"));
  // Two entries of 1 + 20 bytes are left.
  EXPECT_EQ(table.bytes(), 42u);
  // Both the count and the bytes must have been given back: two more entries bring the table to
  // four again without an eviction.
  EXPECT_EQ(table.put("e", Sized{20}).evicted, 0u);
  EXPECT_EQ(table.put("f", Sized{20}).evicted, 0u);
  EXPECT_EQ(keys(table), (std::vector<std::string>{"a", "d", "e", "f"}));
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.bytes(), 0u);
  for (std::string key : {"g", "h", "i", "j"}) EXPECT_EQ(table.put(key, Sized{20}).evicted, 0u);
  EXPECT_EQ(table.count("g"), 1u);
  EXPECT_EQ(table.count("a"), 0u);
}

TEST(TablePut, SaysWhatWasRefusedOrDropped) {
  test_support::ScopedCapture capture;
  // The refused field of the record comes from to_say, here 4, and not from this single put.
  TablePut{.kept = false, .bytes = 41, .to_say = 4}.warn("tessild::t", "things", kBound);
  TablePut{.kept = true, .bytes = 3, .evicted = 2, .to_say = 2}.warn("tessild::t", "things",
                                                                     kBound);
  // With to_say left at zero nothing is logged, even for a refusal or an eviction. The count of
  // two records at the end covers these three calls.
  TablePut{.kept = true, .bytes = 3}.warn("tessild::t", "things", kBound);
  TablePut{.kept = false, .bytes = 41}.warn("tessild::t", "things", kBound);
  TablePut{.kept = true, .bytes = 3, .evicted = 1}.warn("tessild::t", "things", kBound);
  auto refused =
      capture.find(log::Level::Warn, "tessild::t", "not keeping an entry over the size limit");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(
      refused[0].fields,
      (log::Fields{{"table", "things"}, {"bytes", 41u}, {"limit_bytes", 40u}, {"refused", 4u}}));
  auto dropped =
      capture.find(log::Level::Warn, "tessild::t", "dropping the oldest entries of a full table");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(
      dropped[0].fields,
      (log::Fields{
          {"table", "things"}, {"dropped", 2u}, {"limit_entries", 4u}, {"limit_bytes", 100u}}));
  EXPECT_EQ(capture.sink().records().size(), 2u);
}

// A peer that keeps overfilling the table is told of at each doubling of
// what was refused or dropped, and anew once the table is cleared.
TEST(BoundedTable, SaysEachDoublingOfWhatItRefusedOrDropped) {
  BoundedTable<Sized> table(kBound);
  std::vector<std::size_t> said_dropped;
  std::vector<std::size_t> said_refused;
  // A zero to_say means there is nothing to report; otherwise kept tells a drop from a refusal.
  auto put = [&](const std::string& key, std::size_t n) {
    auto out = table.put(key, Sized{n});
    if (out.to_say) (out.kept ? said_dropped : said_refused).push_back(out.to_say);
  };
  // The first four puts fill the table and the other 100 drop one entry each, so the last doubling
  // reached is 64.
  for (int i = 0; i < 104; ++i) put("k" + std::to_string(i), 1);
  // Four letters of key and 40 bytes are over the entry limit. Refusals have a count of their own,
  // which starts at 1 despite the 100 drops before.
  for (int i = 0; i < 10; ++i) put("big" + std::to_string(i), 40);
  EXPECT_EQ(said_dropped, (std::vector<std::size_t>{1, 2, 4, 8, 16, 32, 64}));
  EXPECT_EQ(said_refused, (std::vector<std::size_t>{1, 2, 4, 8}));
  // One put that drops two, past a power of two, is said with the count.
  said_dropped.clear();
  // Without the reset the next drop would be number 101, and nothing would be said before 128.
  table.clear();
  // Three entries of 30 bytes make 90. Adding d at 40 drops a and fills the table to 100; adding e
  // drops b, still 110, and then c. The total jumps from 1 to 3, passing 2, and is reported as 3.
  for (std::string key : {"a", "b", "c"}) put(key, 29);
  put("d", 39);  // drops a: the first
  put("e", 39);  // drops b and c: past the second
  EXPECT_EQ(said_dropped, (std::vector<std::size_t>{1, 3}));
}

}  // namespace
}  // namespace tessild
