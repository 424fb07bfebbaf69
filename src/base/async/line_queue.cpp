/*
 * Gathers lines into byte batches that a taker swaps out whole. Both pushes ask admits() under the
 * mutex, then grow the batch bytes, the line lengths and the held total together; take() shrinks
 * all three in step. Pushes and close() notify after unlocking, which wakes a taker waiting in
 * ready().
 */
#include "base/async/line_queue.hpp"

#include <utility>

namespace tessild::async {

std::expected<void, LineQueue::Refusal> LineQueue::admits(std::size_t bytes,
                                                          std::size_t room) const {
  // With 8 bytes held and a room of 10, a 3-byte line needs 4 and is refused, as 12 > 10. Tested
  // before closed_, so a closed queue can still answer Full.
  if (held_ > 0 && held_ + bytes > room) return std::unexpected(Refusal::Full);
  if (closed_) return std::unexpected(Refusal::Closed);
  return {};
}

std::expected<void, LineQueue::Refusal> LineQueue::push_taking(std::string& line,
                                                               std::size_t room) {
  if (line.size() <= kKeptBytes) return push(std::string_view(line), room);
  const std::size_t bytes = line.size() + 1;
  {
    std::lock_guard lock(mutex_);
    if (auto admitted = admits(bytes, room); !admitted) return admitted;
    // A batch of its own, behind those queued: the order stays.
    line.push_back('\n');
    batches_.push_back(Batch{std::exchange(line, {}), 1});
    lengths_.push_back(std::size_t{bytes});
    held_ += bytes;
  }
  notifier_.notify_all();
  return {};
}

std::expected<void, LineQueue::Refusal> LineQueue::push(std::string_view line, std::size_t room) {
  const std::size_t bytes = line.size() + 1;
  {
    std::lock_guard lock(mutex_);
    if (auto admitted = admits(bytes, room); !admitted) return admitted;
    if (batches_.empty() || batches_.back().bytes.size() >= batch_bytes_) {
      batches_.push_back(Batch{std::move(spare_)});
      // A moved-from string has unspecified contents; stray bytes here would end up ahead of a
      // later batch's first line.
      spare_.clear();
    }
    Batch& last = batches_.back();
    last.bytes.append(line);
    last.bytes.push_back('\n');
    ++last.lines;
    lengths_.push_back(std::size_t{bytes});
    held_ += bytes;
  }
  notifier_.notify_all();
  return {};
}

bool LineQueue::take(std::string& batch, Ring<std::size_t>& lengths) {
  std::lock_guard lock(mutex_);
  if (batches_.empty()) return false;
  Batch& first = batches_.front();
  batch.swap(first.bytes);
  held_ -= batch.size();
  for (; first.lines > 0; --first.lines) {
    lengths.push_back(std::move(lengths_.front()));
    lengths_.pop_front();
  }
  // After the swap this is the taker's old storage, so its contents are discarded and only its
  // capacity is reused.
  if (first.bytes.capacity() <= kKeptBytes) {
    first.bytes.clear();
    spare_.swap(first.bytes);
  }
  batches_.pop_front();
  return true;
}

std::size_t LineQueue::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

boost::asio::awaitable<void> LineQueue::ready() {
  co_await notifier_.wait_until(mutex_, [this] { return !batches_.empty() || closed_; });
}

void LineQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  notifier_.notify_all();
}

}  // namespace tessild::async
