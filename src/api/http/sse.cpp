/*
 * Turns body chunks of any size into queued events. feed settles the byte-order mark, then cuts
 * the chunk at line ends; a whole line goes through line and field into the pending event, and a
 * blank one makes dispatch emit it. An unfinished line waits in partial_ or, once known to be a
 * data line, streams straight into data_. Both paths count against the same size limit, and
 * passing it ends the parser for good. Chunks must come in order, with finish after the last.
 */
#include "api/http/sse.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "api/http/client.hpp"
#include "platform/utf8.hpp"

namespace tessild::api::http {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Whether p[0, n) holds a byte at or above 0x80.
bool has_high_bytes(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__x86_64__)
  for (; i + 64 <= n; i += 64) {
    auto at = [p, i](std::size_t k) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k));
    };
    // The OR of many bytes has a top bit set exactly when one of them does, so 64 bytes need one
    // test. With n = 100 the last 36 fall to the loop below.
    __m128i v = _mm_or_si128(_mm_or_si128(at(0), at(16)), _mm_or_si128(at(32), at(48)));
    if (_mm_movemask_epi8(v)) return true;
  }
#endif
  unsigned char acc = 0;
  for (; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
  return acc >= 0x80;
}

// Line ends within one chunk. LF is found by memchr; the next CR is looked up
// once and kept until passed, so a chunk without CR costs one memchr per line.
class LineEnds {
 public:
  LineEnds(const char* p, std::size_t n) : p_(p), n_(n) { next_cr_ = find('\r', 0, n); }

  // The offset of the first CR or LF at or after i, or n.
  std::size_t next(std::size_t i) {
    // Offsets must not go backwards, as the kept CR is looked up again only once i is past it. In
    // "a\r\nb\n" the CR at 1 bounds the first search; at i = 3 the new lookup gives n = 5, and the
    // LF is found at 4.
    if (next_cr_ < i) next_cr_ = find('\r', i, n_);
    return find('\n', i, next_cr_);
  }

 private:
  std::size_t find(char c, std::size_t from, std::size_t to) const {
    const void* at = std::memchr(p_ + from, c, to - from);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - p_) : to;
  }

  const char* p_;
  std::size_t n_;
  std::size_t next_cr_;
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

SseParser::SseParser(std::size_t max_event_bytes) : max_(max_event_bytes) {}

// Events already appended to out from the same chunk stay there. Nothing resets failed_, not even
// finish, so every later feed fails.
std::expected<void, SseError> SseParser::too_large() {
  failed_ = true;
  streaming_data_ = false;
  partial_.clear();
  data_.clear();
  return std::unexpected(
      SseError{"an event of the event stream is larger than " + size_text(max_)});
}

std::expected<void, SseError> SseParser::feed(std::string_view bytes, std::deque<SseEvent>& out) {
  if (failed_) return std::unexpected(SseError{"the event stream was not readable before"});
  if (bytes.empty()) return {};
  if (!started_) {
    // The mark may come split over chunks; it is looked for only once.
    const std::size_t need = kBom.size() - partial_.size();
    // Up to two bytes of a possible mark are held in partial_. If EF arrives alone and "ab"
    // follows, EF 61 62 is no mark, so EF is fed as text before "ab".
    std::string head = partial_ + std::string(bytes.substr(0, need));
    if (kBom.starts_with(head)) {
      partial_ = std::move(head);
      if (partial_.size() < kBom.size()) return {};
      partial_.clear();
      started_ = true;
      return feed(bytes.substr(need), out);
    }
    started_ = true;
    // The bytes held back are text after all.
    if (std::string held = std::exchange(partial_, std::string()); !held.empty())
      if (auto fed = feed(held, out); !fed) return fed;
    return feed(bytes, out);
  }
  if (skip_lf_) {
    skip_lf_ = false;
    if (bytes.front() == '\n') bytes.remove_prefix(1);
  }

  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  // Most chunks are plain ASCII: one check spares a check per line.
  const bool chunk_non_ascii = has_high_bytes(p, n);
  LineEnds ends(p, n);
  std::size_t i = 0;
  while (i < n) {
    std::size_t end = ends.next(i);
    bool non_ascii = chunk_non_ascii && has_high_bytes(p + i, end - i);
    if (end == n) {
      partial_non_ascii_ |= non_ascii;
      if (streaming_data_) {
        append_data(p + i, n - i);
        line_bytes_ += n - i;
        if (block_bytes_ + line_bytes_ > max_) return too_large();
        break;
      }
      partial_.append(p + i, n - i);
      if (block_bytes_ + partial_.size() > max_) return too_large();
      // A data line that spans chunks goes straight into the event's data.
      if (partial_.size() > 5 && partial_.starts_with("data:")) start_streaming();
      break;
    }
    std::string_view raw(p + i, end - i);
    // Comes before any test for an empty line: when a chunk starts with LF here, that LF ends the
    // data line and is not the blank line that dispatches.
    if (streaming_data_) {
      if (auto done = end_streaming(raw, non_ascii); !done) return done;
      if (p[end] == '\r') {
        if (end + 1 == n)
          skip_lf_ = true;
        else if (p[end + 1] == '\n')
          ++end;
      }
      i = end + 1;
      continue;
    }
    if (!partial_.empty()) {
      partial_.append(raw);
      // raw now views partial_, so partial_ may be cleared only after line has returned.
      raw = partial_;
      non_ascii |= partial_non_ascii_;
    }
    if (auto done = line(raw, non_ascii, out); !done) return done;
    partial_.clear();
    partial_non_ascii_ = false;
    if (p[end] == '\r') {
      if (end + 1 == n)
        skip_lf_ = true;
      else if (p[end + 1] == '\n')
        ++end;
    }
    i = end + 1;
  }
  return {};
}

void SseParser::append_data(const char* p, std::size_t n) {
  // Growing by four touches fewer fresh pages than doubling for one large
  // event in small chunks; pages reserved and never written cost nothing.
  if (data_.size() + n > data_.capacity())
    data_.reserve(std::max(data_.size() + n, std::min(data_.capacity() * 4, max_ + 1)));
  data_.append(p, n);
}

// Needs a byte after "data:" in partial_, which feed ensures, to tell whether a space must go.
// "data: he" puts "he" into data_ and sets line_bytes_ to 8; "llo" and LF then make it "hello\n"
// and add 11 to block_bytes_.
void SseParser::start_streaming() {
  std::string_view value = std::string_view(partial_).substr(5);
  if (value.front() == ' ') value.remove_prefix(1);
  value_start_ = data_.size();
  append_data(value.data(), value.size());
  line_bytes_ = partial_.size();
  partial_.clear();
  streaming_data_ = true;
}

std::expected<void, SseError> SseParser::end_streaming(std::string_view rest, bool non_ascii) {
  streaming_data_ = false;
  append_data(rest.data(), rest.size());
  block_bytes_ += line_bytes_ + rest.size();
  if (block_bytes_ > max_) return too_large();
  // Decoding waits for the whole value because a character may be split over chunks, and starts at
  // value_start_ so that earlier lines are not decoded twice.
  if (non_ascii || partial_non_ascii_) {
    std::string text = platform::utf8_lossy(std::string_view(data_).substr(value_start_));
    data_.resize(value_start_);
    data_ += text;
  }
  partial_non_ascii_ = false;
  data_.push_back('\n');
  return {};
}

void SseParser::finish() {
  streaming_data_ = false;
  partial_.clear();
  partial_non_ascii_ = false;
  data_.clear();
  name_.clear();
  block_bytes_ = 0;
}

std::expected<void, SseError> SseParser::line(std::string_view raw, bool non_ascii,
                                              std::deque<SseEvent>& out) {
  if (raw.empty()) {
    dispatch(out);
    return {};
  }
  if (raw.front() == ':') return {};
  block_bytes_ += raw.size();
  if (block_bytes_ > max_) return too_large();
  if (non_ascii) {
    decoded_ = platform::utf8_lossy(raw);
    raw = decoded_;
  }
  std::size_t colon = raw.find(':');
  // Without a colon the whole line is a field name with an empty value: a lone "data" still adds
  // an LF, so its block yields an event with empty data.
  if (colon == std::string_view::npos) {
    field(raw, {});
    return {};
  }
  std::string_view value = raw.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  field(raw.substr(0, colon), value);
  return {};
}

void SseParser::field(std::string_view name, std::string_view value) {
  if (name == "data") {
    data_.reserve(data_.size() + value.size() + 1);  // one allocation with the LF
    data_.append(value);
    data_.push_back('\n');
  } else if (name == "event") {
    name_.assign(value);
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
  } else if (name == "retry") {
    std::uint64_t ms = 0;
    // from_chars alone would read "12x" as 12. A value with a non-digit, or one too large for 64
    // bits, leaves the earlier retry_ in force.
    if (all_digits(value)) {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (ec == std::errc()) retry_ = ms;
    }
  }
}

void SseParser::dispatch(std::deque<SseEvent>& out) {
  block_bytes_ = 0;
  // Each data line leaves an LF in data_, so empty means the block had none: no event comes of it,
  // but its id and retry stay in force.
  if (data_.empty()) {
    name_.clear();
    return;
  }
  data_.pop_back();
  SseEvent& event = out.emplace_back();
  if (!name_.empty()) event.name = std::move(name_);
  event.data = std::move(data_);
  event.id = last_id_;
  event.retry = retry_;
  data_.clear();
  name_.clear();
}

}  // namespace tessild::api::http
