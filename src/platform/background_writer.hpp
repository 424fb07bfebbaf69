// A descriptor written by a thread of its own: whoever produces the text
// hands it over and goes on, however slowly the reader takes it. The text
// held and not yet taken by the system has a bound; what is over it is
// either dropped and counted, or waited for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/process.hpp"

namespace tessild::platform {

class BackgroundWriter {
 public:
  enum class Full {
    // A text that does not fit is dropped, and so is every one after it
    // until all that is held has been written; then the note goes first.
    Drop,
    // The producer waits for room; a text larger than the bound is taken
    // once nothing else is held.
    Wait,
  };
  struct Options {
    std::size_t bound = 0;  // bytes held and not yet written
    Full full = Full::Drop;
    // With Drop: the text written after a drop, given how many texts were
    // dropped since the last note.
    std::function<std::string(std::uint64_t)> dropped_note;
  };

  // Writes to `fd`, which stays the caller's and must outlive the writer.
  // The writes never wait in the system: a pipe or a terminal is written
  // through a description of its own that does not block.
  BackgroundWriter(int fd, Options options);
  // finish() with no time to wait.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // False when the text was dropped, or nothing is written any more (the
  // writer finished, the reader went away).
  bool push(std::string_view text);
  // Taken whatever is held, for a text that must not be lost (the line that
  // says why the program ends); with Drop, the note of what was dropped
  // goes first. False when nothing is written any more.
  bool push_always(std::string_view text);

  // Waits until all that was pushed has been taken by the system, the
  // writing is over, or the deadline.
  void wait_written(std::chrono::steady_clock::time_point deadline);

  // Keeps writing until everything held is written, waiting for room until
  // the deadline at most, then gives up what is left and ends the thread.
  // Later pushes are refused. Returns by the deadline (and a few tens of
  // milliseconds) even when the reader never reads again.
  void finish(std::chrono::steady_clock::time_point deadline);

  // Texts dropped so far that no note has told of yet.
  std::uint64_t dropped() const;

 private:
  void run();
  // False when the writing is over: the reader is gone or time is up.
  bool write_out(std::string_view bytes);
  bool out_of_time() const;
  // With the mutex held: the note of what was dropped, after what is held.
  void queue_note();
  // With the mutex held: the text to the thread.
  void queue(std::string_view text);

  UniqueFd own_;  // the non-blocking description, when one could be made
  int out_fd_;    // own_, else the one given
  bool socket_ = false;
  bool may_block_ = false;  // no description of our own could be made
  Options options_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string queued_;    // not yet taken by the thread
  std::size_t held_ = 0;  // queued and in the thread's hands, not yet written
  std::uint64_t dropped_ = 0;
  bool dropping_ = false;
  bool finishing_ = false;
  bool over_ = false;  // nothing more is written
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
};

}  // namespace tessild::platform
