// The control panel's log: the last 500 formatted lines in memory, so that
// nothing is written to the screen behind the panel's back. The Logs tab
// draws a snapshot of it each frame.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessild::tui {

// A shared handle; copies refer to the same lines.
class LogBuffer {
 public:
  static constexpr std::size_t kCapacity = 500;

  LogBuffer() : state_(std::make_shared<State>()) {}

 private:
  struct State {
    std::mutex mutex;
    std::deque<std::string> lines;  // oldest first
  };
  friend void log_buffer_write(const LogBuffer& buffer, std::string_view bytes);
  friend std::vector<std::string> log_buffer_lines(const LogBuffer& buffer, std::size_t n);
  std::shared_ptr<State> state_;
};

// Takes the whole text of one record: decoded as UTF-8 (invalid sequences
// replaced by U+FFFD), split at line feeds (a carriage return before one
// goes too), lines empty or of white space alone skipped; each other line
// pushes out the oldest once 500 are held. All of one write's lines go in
// under one lock, so a snapshot never shows part of a record.
void log_buffer_write(const LogBuffer& buffer, std::string_view bytes);

// Copies of the newest min(n, stored) lines, oldest first.
std::vector<std::string> log_buffer_lines(const LogBuffer& buffer, std::size_t n);

// Sends the process's log records into a new buffer and returns it: the
// filter from TESSILD_LOG when that is valid UTF-8 and a valid filter, else
// "info". Once per process; a second call ends the process with "Unable to
// install global subscriber".
LogBuffer init_logging();

}  // namespace tessild::tui
