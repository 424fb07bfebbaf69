// Cutting an agent's output streams into lines, and the tail of its
// standard error kept for the exit report.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "agent/line_sink.hpp"

namespace tessild::agent {

inline constexpr std::size_t kStderrLineCap = 65536;
inline constexpr std::size_t kStderrTailCap = 65536;
inline constexpr std::string_view kStderrLineTruncated = "… [stderr line truncated]";

// The longest standard-output line that is delivered, as the event stream's
// longest event: one agent line must not hold memory without bound.
inline constexpr std::size_t kStdoutLineCap = std::size_t{64} << 20;

// Bytes queued for an agent's standard input that it has not taken yet; as
// much as the longest runtime message, which always fits an empty queue.
inline constexpr std::size_t kStdinQueueCap = std::size_t{64} << 20;
// What the agent's output may hold, read and not handed on, beside the line
// being read.
inline constexpr std::size_t kStdoutQueueCap = std::size_t{1} << 20;

// The record of a standard-output line dropped for its length.
void warn_stdout_line_dropped(std::size_t cap);

// One raw standard-output line (line end included) as it is delivered: one
// "\n", "\r\n" or trailing "\r" removed; nothing for an empty line or one
// that is not UTF-8 (logged at WARN).
std::optional<std::string> frame_stdout_line(std::string raw);

// The standard-error line being collected.
struct StderrLine {
  std::string bytes;  // at most kStderrLineCap
  bool truncated = false;
  bool pending_cr = false;  // a "\r" whose meaning the next byte decides
};

// The last bytes of standard error.
class StderrTail {
 public:
  void push(std::string_view bytes);
  bool truncated() const { return truncated_; }
  std::size_t size() const { return size_; }
  // Lossy UTF-8, oldest first, under a header line when older bytes went.
  std::string render() const;

 private:
  std::string ring_ = std::string(kStderrTailCap, '\0');
  std::size_t start_ = 0;
  std::size_t size_ = 0;
  bool truncated_ = false;
};

void push_stderr_tail(StderrTail& tail, std::string_view bytes);
std::string render_stderr_tail(const StderrTail& tail);

// Splits bytes into lines at "\n" and "\r\n"; each finished line goes to
// the sink with Stderr. A lone "\r" stays in the line.
void feed_stderr_bytes(StderrLine& line, std::string_view bytes, const LineSink& sink);
// Hands the line to the sink as lossy UTF-8 and starts a new one.
void emit_stderr_line(StderrLine& line, const LineSink& sink);
// At the end of the stream: the open line, if it holds anything.
void finish_stderr_line(StderrLine& line, const LineSink& sink);

}  // namespace tessild::agent
