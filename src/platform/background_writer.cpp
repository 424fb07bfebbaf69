#include "platform/background_writer.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

namespace tessild::platform {
namespace {

// How long one wait for room lasts before the writer looks whether it has
// been told to finish.
constexpr std::chrono::milliseconds kRoomWait{50};

// What one write takes: whole lines, no more than a pipe takes whole, so
// that another writer of the same pipe (the other stream, when the two are
// merged) never comes in the middle of a line. A longer line goes alone,
// and through a description that blocks, no more than a pipe takes whole.
std::size_t write_size(std::string_view bytes, bool may_block) {
  if (bytes.size() <= PIPE_BUF && (bytes.empty() || bytes.back() == '\n')) return bytes.size();
  const auto last = bytes.substr(0, PIPE_BUF).rfind('\n');
  if (last != std::string_view::npos) return last + 1;
  if (may_block) return std::min<std::size_t>(bytes.size(), PIPE_BUF);
  const auto end = bytes.find('\n');
  return end == std::string_view::npos ? bytes.size() : end + 1;
}

}  // namespace

BackgroundWriter::BackgroundWriter(int fd, Options options)
    : out_fd_(fd), options_(std::move(options)) {
  ignore_sigpipe();
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    socket_ = S_ISSOCK(st.st_mode);
    const int flags = ::fcntl(fd, F_GETFL);
    if ((S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) && flags >= 0 && !(flags & O_NONBLOCK)) {
      // O_NONBLOCK on the inherited description would reach every process
      // that shares it (the shell of a terminal among them); a description
      // of our own keeps it to us.
      const std::string path = "/proc/self/fd/" + std::to_string(fd);
      own_ = UniqueFd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
      if (own_) out_fd_ = own_.get();
    }
    may_block_ = (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) && !own_ && flags >= 0 &&
                 !(flags & O_NONBLOCK);
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    over_ = true;
  }
}

BackgroundWriter::~BackgroundWriter() {
  finish(std::chrono::steady_clock::now());
}

bool BackgroundWriter::push(std::string_view text) {
  std::unique_lock lock(mutex_);
  if (over_ || finishing_) return false;
  if (options_.full == Full::Drop) {
    if (dropping_ || held_ + text.size() > options_.bound) {
      dropping_ = true;
      ++dropped_;
      // Nothing held, nothing to drain: the note goes now.
      if (held_ == 0) queue_note();
      return false;
    }
  } else {
    changed_.wait(lock, [&] {
      return over_ || finishing_ || held_ == 0 || held_ + text.size() <= options_.bound;
    });
    if (over_ || finishing_) return false;
  }
  queue(text);
  return true;
}

bool BackgroundWriter::push_always(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (over_ || finishing_) return false;
  if (dropping_) queue_note();
  queue(text);
  return true;
}

void BackgroundWriter::queue(std::string_view text) {
  // The thread waits only while nothing is queued.
  const bool wake = queued_.empty();
  queued_.append(text);
  held_ += text.size();
  if (wake) changed_.notify_all();
}

void BackgroundWriter::wait_written(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return over_ || finishing_ || held_ == 0; });
}

void BackgroundWriter::finish(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    if (finishing_) return;
    finishing_ = true;
    deadline_ = deadline;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

std::uint64_t BackgroundWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

bool BackgroundWriter::out_of_time() const {
  std::lock_guard lock(mutex_);
  return finishing_ && std::chrono::steady_clock::now() >= deadline_;
}

void BackgroundWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queued_.empty() || finishing_; });
    if (queued_.empty()) break;  // finishing, and all is written
    std::string batch;
    batch.swap(queued_);
    lock.unlock();
    const bool more = write_out(batch);
    lock.lock();
    if (!more) break;
    // Drained: the note goes before anything else is taken.
    if (dropping_ && held_ == 0) queue_note();
  }
  over_ = true;
  queued_.clear();
  held_ = 0;
  changed_.notify_all();
}

void BackgroundWriter::queue_note() {
  std::string note = options_.dropped_note ? options_.dropped_note(dropped_) : std::string();
  dropping_ = false;
  dropped_ = 0;
  queue(note);
}

bool BackgroundWriter::write_out(std::string_view bytes) {
  while (!bytes.empty()) {
    if (may_block_) {
      // A description that blocks: only after room is seen, and no more
      // than a pipe takes whole.
      pollfd pfd{out_fd_, POLLOUT, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(kRoomWait.count()));
      if (ready <= 0) {
        if (out_of_time()) return false;
        continue;
      }
    }
    const std::size_t size = write_size(bytes, may_block_);
    const ssize_t n = socket_ ? ::send(out_fd_, bytes.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::write(out_fd_, bytes.data(), size);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      std::lock_guard lock(mutex_);
      held_ -= static_cast<std::size_t>(n);
      changed_.notify_all();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;  // the reader is gone
    if (out_of_time()) return false;
    std::chrono::milliseconds wait = kRoomWait;
    {
      std::lock_guard lock(mutex_);
      if (finishing_)
        wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline_ - std::chrono::steady_clock::now()),
                          std::chrono::milliseconds(0), kRoomWait);
    }
    pollfd pfd{out_fd_, POLLOUT, 0};
    (void)::poll(&pfd, 1, static_cast<int>(wait.count()));
  }
  return true;
}

}  // namespace tessild::platform
