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
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/kinded_error.hpp"

namespace tessild::http {

// An event as the parser hands it to its sink. The views hold until the
// sink returns: they point into the chunk or the parser's own buffers, so
// an event is copied only when its lines span chunks or need decoding.
struct SseEvent {
  std::string_view name;               // the "event" field, or "message"
  std::string_view data;               // the data lines joined by LF
  std::string_view id;                 // the last event id, carried over
  std::optional<std::uint64_t> retry;  // the last valid "retry", carried over
};

// The sorts of SseError.
struct SseFailure {
  enum class Kind : std::uint8_t {
    TooLarge,      // an event outgrew the parser's limit
    FailedBefore,  // fed again after an error
  };
  static constexpr std::string_view type_name = "tessild::http::SseError";
};
using SseError = KindedError<SseFailure>;

class SseParser {
 public:
  static constexpr std::size_t kDefaultMaxEventBytes = std::size_t{64} << 20;

  // An event's lines (without their line ends, comments not counted) may
  // hold `max_event_bytes`; an unfinished line counts while it grows, but
  // a comment is never kept. `kept_room`: the room of a large event that
  // trim() keeps for the next one; an event that fits in it grows the
  // data buffer to no more than that.
  explicit SseParser(std::size_t max_event_bytes = kDefaultMaxEventBytes,
                     std::size_t kept_room = 0);

  // Parses a chunk, calling `sink(const SseEvent&)` for each event it
  // completes. After an error the parser takes nothing more.
  template <class Sink>
  std::expected<void, SseError> feed(std::string_view bytes, Sink&& sink) {
    using S = std::remove_reference_t<Sink>;
    return feed_to(bytes, EventSink{const_cast<void*>(static_cast<const void*>(&sink)),
                                    [](void* s, const SseEvent& e) { (*static_cast<S*>(s))(e); }});
  }

  // The end of the body: an unfinished event is dropped.
  void finish();

  // Gives back the room a large event left for the next one past
  // `kept_room`, unless the event still open fills much of it. Its owner
  // calls it once it has taken what it was fed: the room serves large
  // events that follow at once, and a quiet stream may stay quiet for hours.
  void trim() { trim(kept_room_); }
  // The same, but room of up to `kept` bytes stays for the next event.
  void trim(std::size_t kept);

  const std::string& last_event_id() const { return last_id_; }

  // The room its buffers hold.
  std::size_t held_bytes() const {
    return partial_.capacity() + data_.capacity() + decoded_.capacity() + name_.capacity();
  }

 private:
  struct EventSink {
    void* sink;
    void (*call)(void*, const SseEvent&);
  };

  std::expected<void, SseError> feed_to(std::string_view bytes, EventSink sink);
  std::expected<void, SseError> scan(std::string_view bytes, EventSink sink);
  std::expected<void, SseError> too_large();
  // `in_chunk`: `raw` points into the chunk, undecoded, so a data value may
  // stay a view until the chunk ends.
  std::expected<void, SseError> line(std::string_view raw, bool non_ascii, bool in_chunk,
                                     EventSink sink);
  void field(std::string_view name, std::string_view value, bool in_chunk);
  void dispatch(EventSink sink);
  void forget_name();
  void own_data();
  void reserve_data(std::size_t n);
  void reserve_partial(std::size_t n);
  std::size_t append_to_line_end(const char* p, std::size_t n, bool& non_ascii);
  std::size_t copy_to_line_end_into_data(const char* p, std::size_t n, bool& non_ascii);
  std::size_t past_line_end(const char* p, std::size_t n, std::size_t end);
  void start_streaming();
  void end_streaming();

  std::size_t max_;
  std::size_t kept_room_;
  bool started_ = false;  // past the byte-order mark check
  bool skip_lf_ = false;  // the last chunk ended in CR
  bool failed_ = false;
  std::string partial_;      // an unfinished line
  bool in_comment_ = false;  // inside a comment line that the last chunk cut
  bool partial_non_ascii_ = false;
  std::size_t block_bytes_ = 0;  // this event's finished lines
  // An unfinished data line whose value goes into data_ as it comes.
  bool streaming_data_ = false;
  std::size_t value_start_ = 0;  // where its value starts in data_
  std::size_t line_bytes_ = 0;   // its bytes so far

  // The event's one data line so far, while it is still a view into the chunk.
  std::optional<std::string_view> data_view_;
  std::string data_;  // otherwise: each data line followed by LF
  std::string name_;
  std::string last_id_;
  std::optional<std::uint64_t> retry_;
  std::string decoded_;  // scratch for lines that are not plain ASCII
};

}  // namespace tessild::http
