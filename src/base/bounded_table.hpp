// A table that a peer fills, held within a bound of entries and bytes: a
// new entry makes room by pushing out the oldest, and one that alone is
// over its size limit is not kept. What it refused or pushed out is said
// at WARN by the caller, outside any lock it holds, each time the count so
// far doubles: a peer that keeps overfilling it grows the log by a record
// per doubling, not per entry.
#pragma once

#include <bit>
#include <cstddef>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tessild {

struct TableBound {
  std::size_t entries = 0;      // the most entries held at once
  std::size_t bytes = 0;        // the most bytes held, all entries together
  std::size_t entry_bytes = 0;  // the most bytes of one entry
};

// What the table holds now.
struct TableLoad {
  std::size_t entries = 0;
  std::size_t bytes = 0;
};

// The next step for a new entry of `bytes`: keep it, push out the oldest
// and ask again, or refuse it. Never EvictOldest on an empty table.
enum class Admission { Admit, EvictOldest, Refuse };
Admission admission(const TableBound& bound, const TableLoad& load, std::size_t bytes);

// The WARN records of a put, by what became of it.
inline constexpr std::string_view kTableRefusedMessage = "not keeping an entry over the size limit";
inline constexpr std::string_view kTableDroppedMessage =
    "dropping the oldest entries of a full table";

// How a put went, to be said once the caller lets go of its lock.
struct TablePut {
  bool kept = true;
  std::size_t bytes = 0;    // of the new entry
  std::size_t evicted = 0;  // entries pushed out for it
  // The entries refused, or pushed out, since the table was made or
  // cleared, when this put brings that count to a power of two; else 0.
  std::size_t to_say = 0;

  // kTableRefusedMessage or kTableDroppedMessage, with the table's name,
  // its bound and the count so far; nothing when there is none to say.
  void warn(std::string_view target, std::string_view table, const TableBound& bound) const;
};

// An entry's bytes are its key's and what `held_bytes()` of its value says,
// where the value has one.
template <class V>
class BoundedTable {
 public:
  explicit BoundedTable(TableBound bound) : bound_(bound) {}
  BoundedTable(const BoundedTable&) = delete;
  BoundedTable& operator=(const BoundedTable&) = delete;

  // The entry under `key` is replaced: it leaves first, and the new one is
  // the newest.
  TablePut put(std::string key, V value) {
    erase(key);
    TablePut out{.bytes = bytes_of(key, value)};
    for (;;) {
      switch (admission(bound_, load_, out.bytes)) {
        case Admission::Refuse:
          out.kept = false;
          if (std::has_single_bit(++refused_)) out.to_say = refused_;
          return out;
        case Admission::EvictOldest:
          erase_at(order_.begin());
          ++out.evicted;
          continue;
        case Admission::Admit:
          break;
      }
      break;
    }
    if (out.evicted) {
      const std::size_t before = std::exchange(dropped_, dropped_ + out.evicted);
      if (std::bit_floor(dropped_) > before) out.to_say = dropped_;
    }
    order_.push_back({std::move(key), std::move(value), out.bytes});
    auto last = std::prev(order_.end());
    index_.emplace(std::string_view(last->key), last);
    ++load_.entries;
    load_.bytes += out.bytes;
    return out;
  }

  V* find(std::string_view key) {
    auto at = index_.find(key);
    return at == index_.end() ? nullptr : &at->second->value;
  }
  std::size_t count(std::string_view key) const { return index_.count(key); }

  // The value under `key`, taken out of the table.
  std::optional<V> take(std::string_view key) {
    auto at = index_.find(key);
    if (at == index_.end()) return std::nullopt;
    std::optional<V> value(std::move(at->second->value));
    erase_at(at->second);
    return value;
  }
  bool erase(std::string_view key) {
    auto at = index_.find(key);
    if (at == index_.end()) return false;
    erase_at(at->second);
    return true;
  }
  void clear() {
    index_.clear();
    order_.clear();
    load_ = {};
    refused_ = 0;
    dropped_ = 0;
  }

  std::size_t size() const { return load_.entries; }
  bool empty() const { return load_.entries == 0; }
  std::size_t bytes() const { return load_.bytes; }
  const TableBound& bound() const { return bound_; }

  // Keys, oldest first.
  template <class F>
  void for_each_key(F&& f) const {
    for (const auto& entry : order_) f(std::string_view(entry.key));
  }

 private:
  struct Entry {
    std::string key;
    V value;
    std::size_t bytes;
  };
  using Order = std::list<Entry>;

  static std::size_t bytes_of(const std::string& key, const V& value) {
    if constexpr (requires { value.held_bytes(); })
      return key.size() + value.held_bytes();
    else
      return key.size();
  }

  void erase_at(typename Order::iterator at) {
    index_.erase(std::string_view(at->key));
    --load_.entries;
    load_.bytes -= at->bytes;
    order_.erase(at);
  }

  TableBound bound_;
  TableLoad load_;
  std::size_t refused_ = 0;
  std::size_t dropped_ = 0;
  // Oldest first; the index's keys are views of the entries' own.
  Order order_;
  std::unordered_map<std::string_view, typename Order::iterator> index_;
};

}  // namespace tessild
