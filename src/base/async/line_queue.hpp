// Lines for one writer, kept as the byte strings it writes, a line feed
// after each line. A queue of strings makes a string per line; here a line
// costs a copy into storage that is reused, and a large one handed over
// costs none.
//
// Many senders, one taker; safe across threads.
#pragma once

#include <cstddef>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/async/notifier.hpp"
#include "base/async/ring.hpp"

namespace tessild::async {

class LineQueue {
 public:
  enum class Refusal { Full, Closed };

  // The most storage kept for a batch to come, by the queue or its taker:
  // a burst of huge lines must not pin it.
  static constexpr std::size_t kKeptBytes = std::size_t{256} << 10;

  // Lines are taken in batches: the oldest line, then those behind it
  // while the batch holds fewer than `batch_bytes`.
  explicit LineQueue(std::size_t batch_bytes) : batch_bytes_(batch_bytes) {}

  // Queues the line and a line feed. Refused with Full when the bytes held
  // would pass `room` (an empty queue takes any line), otherwise with
  // Closed once the queue is closed.
  std::expected<void, Refusal> push(std::string_view line, std::size_t room);
  // The same, taking the line's own storage when it is larger than the
  // queue keeps (then it is left empty): a line of megabytes is not copied.
  // A smaller one is copied and left as it is, for its owner to reuse.
  std::expected<void, Refusal> push_taking(std::string& line, std::size_t room);

  // The oldest batch, written over `batch`, whose storage the queue keeps
  // for later lines; each line's length, line feed counted, goes to the
  // back of `lengths`. False when no line is held.
  bool take(std::string& batch, Ring<std::size_t>& lengths);

  // Bytes held, line feeds counted.
  std::size_t held() const;

  // Completes once a line is held or the queue is closed.
  boost::asio::awaitable<void> ready();

  // Refuses further lines; those held can still be taken.
  void close();

 private:
  // With mutex_ held: whether a line of `bytes` may be queued.
  std::expected<void, Refusal> admits(std::size_t bytes, std::size_t room) const;

  struct Batch {
    std::string bytes;
    std::size_t lines = 0;
  };

  const std::size_t batch_bytes_;
  mutable std::mutex mutex_;
  // Oldest first; only the last one takes more lines.
  Ring<Batch> batches_;
  Ring<std::size_t> lengths_;
  // Storage for the next batch, given back by the taker.
  std::string spare_;
  std::size_t held_ = 0;
  bool closed_ = false;
  detail::Notifier notifier_;
};

}  // namespace tessild::async
