// Server-sent events: an incremental parser of the text/event-stream
// format, fed with body chunks as they come.
//
// Lines end at CRLF, LF or CR, wherever the chunks split them; a UTF-8
// byte-order mark at the very start is dropped; text is UTF-8 with U+FFFD
// for bytes that do not decode. An event that is still open when the body
// ends is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/report.hpp"

namespace tessild::api::http {

struct SseEvent {
  std::string name = "message";        // the "event" field, or "message"
  std::string data;                    // the data lines joined by LF
  std::string id;                      // the last event id, carried over
  std::optional<std::uint64_t> retry;  // the last valid "retry", carried over

  bool operator==(const SseEvent&) const = default;
};

struct SseError {
  std::string message;
  static constexpr std::string_view type_name = "tessild::api::http::SseError";
  Report report() const { return Report(message, std::string(type_name)); }
};

class SseParser {
 public:
  static constexpr std::size_t DEFAULT_MAX_EVENT_BYTES = std::size_t{64} << 20;

  // An event's lines (without their line ends, comments not counted) may
  // hold `max_event_bytes`; an unfinished line counts while it grows.
  explicit SseParser(std::size_t max_event_bytes = DEFAULT_MAX_EVENT_BYTES);

  // Parses a chunk, appending the events it completes. After an error the
  // parser takes nothing more.
  std::expected<void, SseError> feed(std::string_view bytes, std::deque<SseEvent>& out);

  // The end of the body: an unfinished event is dropped.
  void finish();

  const std::string& last_event_id() const { return last_id_; }

 private:
  std::expected<void, SseError> too_large();
  std::expected<void, SseError> line(std::string_view raw, bool non_ascii,
                                     std::deque<SseEvent>& out);
  void field(std::string_view name, std::string_view value);
  void dispatch(std::deque<SseEvent>& out);
  void append_data(const char* p, std::size_t n);
  void start_streaming();
  std::expected<void, SseError> end_streaming(std::string_view rest, bool non_ascii);

  std::size_t max_;
  bool started_ = false;  // past the byte-order mark check
  bool skip_lf_ = false;  // the last chunk ended in CR
  bool failed_ = false;
  std::string partial_;  // an unfinished line
  bool partial_non_ascii_ = false;
  std::size_t block_bytes_ = 0;  // this event's finished lines
  // An unfinished data line whose value goes into data_ as it comes.
  bool streaming_data_ = false;
  std::size_t value_start_ = 0;  // where its value starts in data_
  std::size_t line_bytes_ = 0;   // its bytes so far

  std::string data_;  // each data line followed by LF
  std::string name_;
  std::string last_id_;
  std::optional<std::uint64_t> retry_;
  std::string decoded_;  // scratch for lines that are not plain ASCII
};

}  // namespace tessild::api::http
