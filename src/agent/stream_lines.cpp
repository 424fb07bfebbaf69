/*
 * Turns an agent's raw output into text that can be delivered. A standard-output line comes in
 * whole and is either returned without its line end or dropped. Standard error comes in pieces of
 * any size: the caller's StderrLine carries the open line and a held "\r" from one
 * feed_stderr_bytes call to the next, and finish_stderr_line must follow the last piece or an
 * unterminated line is lost. StderrTail works apart from that splitting and keeps raw bytes in a
 * ring until render decodes them.
 */
#include "agent/stream_lines.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/text.hpp"

namespace tessild::agent {

void warn_stdout_line_dropped(std::size_t cap) {
  log::warn(kAcpProcessRunningLogTarget, "dropping an agent output line over the length limit",
            {{"limit_bytes", static_cast<std::uint64_t>(cap)}});
}

std::optional<std::string> frame_stdout_line(std::string raw) {
  if (raw.empty()) return std::nullopt;
  if (raw.back() == '\n') {
    raw.pop_back();
    if (raw.empty()) return std::nullopt;
    if (raw.back() == '\r') raw.pop_back();
  } else if (raw.back() == '\r') {
    raw.pop_back();
  }
  if (raw.empty()) return std::nullopt;
  if (auto bad = text::first_invalid_utf8(raw)) {
    log::warn(kAcpProcessRunningLogTarget, "dropping a non-UTF-8 line from the agent",
              {{"error", fmt::format("invalid utf-8 sequence from index {}", *bad)}});
    return std::nullopt;
  }
  return raw;
}

void StderrTail::push(std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (n >= kStderrTailCap) {
    // Exactly a full ring's worth into an empty tail loses nothing, so the flag stays as it was.
    if (!(size_ == 0 && n == kStderrTailCap)) truncated_ = true;
    std::copy(bytes.end() - kStderrTailCap, bytes.end(), ring_.begin());
    start_ = 0;
    size_ = kStderrTailCap;
    return;
  }
  // Make room by forgetting the oldest bytes. With 65000 held and 1000 coming, 464 are dropped and
  // start_ moves on by 464; the write then begins at 65000, puts 536 bytes before the ring's end
  // and 464 at its front.
  if (size_ + n > kStderrTailCap) {
    std::size_t drop = size_ + n - kStderrTailCap;
    start_ = (start_ + drop) % kStderrTailCap;
    size_ -= drop;
    truncated_ = true;
  }
  std::size_t end = (start_ + size_) % kStderrTailCap;
  std::size_t first = std::min(n, kStderrTailCap - end);
  std::copy(bytes.begin(), bytes.begin() + first, ring_.begin() + end);
  std::copy(bytes.begin() + first, bytes.end(), ring_.begin());
  size_ += n;
}

std::string StderrTail::render() const {
  std::string bytes;
  bytes.reserve(size_);
  std::size_t first = std::min(size_, kStderrTailCap - start_);
  bytes.append(ring_, start_, first);
  bytes.append(ring_, 0, size_ - first);
  // Decoded only after both parts are joined, so a character that straddles the ring's end stays
  // whole.
  auto text = text::utf8_lossy(bytes);
  if (!truncated_) return text;
  return fmt::format("[stderr truncated; showing last {} bytes]\n{}", kStderrTailCap, text);
}

void push_stderr_tail(StderrTail& tail, std::string_view bytes) {
  tail.push(bytes);
}
std::string render_stderr_tail(const StderrTail& tail) {
  return tail.render();
}

namespace {

void add_byte(StderrLine& line, char byte) {
  if (line.bytes.size() >= kStderrLineCap) {
    line.truncated = true;
    return;
  }
  line.bytes.push_back(byte);
}

}  // namespace

void feed_stderr_bytes(StderrLine& line, std::string_view bytes, const LineSink& sink) {
  for (char byte : bytes) {
    // The "\r" may have come in an earlier call: "a\r" and then "\nb" still ends the line "a"
    // once.
    if (line.pending_cr) {
      line.pending_cr = false;
      if (byte == '\n') {
        emit_stderr_line(line, sink);
        continue;
      }
      add_byte(line, '\r');
    }
    if (byte == '\n') {
      emit_stderr_line(line, sink);
    } else if (byte == '\r') {
      line.pending_cr = true;
    } else {
      add_byte(line, byte);
    }
  }
}

void emit_stderr_line(StderrLine& line, const LineSink& sink) {
  auto text = text::utf8_lossy(line.bytes);
  if (line.truncated) text.append(kStderrLineTruncated);
  sink(text, LineDirection::Stderr);
  line.bytes.clear();
  line.truncated = false;
}

void finish_stderr_line(StderrLine& line, const LineSink& sink) {
  // No "\n" can follow now, so the held "\r" belongs to the line.
  if (line.pending_cr) {
    add_byte(line, '\r');
    line.pending_cr = false;
    emit_stderr_line(line, sink);
  } else if (!line.bytes.empty() || line.truncated) {
    emit_stderr_line(line, sink);
  }
}

}  // namespace tessild::agent
