#include "http/sse.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/text.hpp"
#include "http/response.hpp"

namespace tessild::http {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t kKeptDataCapacity = std::size_t{1} << 20;

// For 64-byte blocks: a bit per byte for CR or LF in `ends`, and one for
// bytes at or above 0x80 in `high`. Returns the OR of `high`.
#if defined(__x86_64__)
std::uint64_t scan_blocks_sse2(const char* p, std::size_t blocks, std::uint64_t* ends,
                               std::uint64_t* high) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  std::uint64_t any = 0;
  for (std::size_t b = 0; b < blocks; ++b, p += 64) {
    std::uint64_t e = 0;
    std::uint64_t h = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i end = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr));
      e |= std::uint64_t(std::uint16_t(_mm_movemask_epi8(end))) << (16 * k);
      h |= std::uint64_t(std::uint16_t(_mm_movemask_epi8(v))) << (16 * k);
    }
    ends[b] = e;
    high[b] = h;
    any |= h;
  }
  return any;
}

__attribute__((target("avx2"))) std::uint64_t scan_blocks_avx2(const char* p, std::size_t blocks,
                                                               std::uint64_t* ends,
                                                               std::uint64_t* high) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  std::uint64_t any = 0;
  for (std::size_t b = 0; b < blocks; ++b, p += 64) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i end_lo = _mm256_or_si256(_mm256_cmpeq_epi8(lo, lf), _mm256_cmpeq_epi8(lo, cr));
    const __m256i end_hi = _mm256_or_si256(_mm256_cmpeq_epi8(hi, lf), _mm256_cmpeq_epi8(hi, cr));
    ends[b] = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(end_lo))) |
              std::uint64_t(std::uint32_t(_mm256_movemask_epi8(end_hi))) << 32;
    high[b] = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(lo))) |
              std::uint64_t(std::uint32_t(_mm256_movemask_epi8(hi))) << 32;
    any |= high[b];
  }
  return any;
}
#endif

// Any length: the blocks in bulk, a short rest byte by byte.
std::uint64_t scan_bytes(const char* p, std::size_t n, std::uint64_t* ends, std::uint64_t* high) {
  const std::size_t blocks = n / 64;
  std::uint64_t any = 0;
  std::size_t from = 0;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  any = avx2 ? scan_blocks_avx2(p, blocks, ends, high) : scan_blocks_sse2(p, blocks, ends, high);
  from = blocks;
#endif
  for (std::size_t b = from; b * 64 < n; ++b) {
    std::uint64_t e = 0;
    std::uint64_t h = 0;
    for (std::size_t k = 0; k < 64 && b * 64 + k < n; ++k) {
      const auto c = static_cast<unsigned char>(p[b * 64 + k]);
      e |= std::uint64_t(c == '\n' || c == '\r') << k;
      h |= std::uint64_t(c >> 7) << k;
    }
    ends[b] = e;
    high[b] = h;
    any |= h;
  }
  return any;
}

// The line ends of one chunk, found in a single pass that also notes bytes
// at or above 0x80, so plain ASCII text is never looked at twice. The bits
// are made for 4 KiB at a time as the lines reach them.
class LineEnds {
 public:
  LineEnds(const char* p, std::size_t n) : p_(p), n_(n) {}

  // The offset of the first CR or LF at or after i, or n; `high` tells
  // whether the bytes before it, from i, hold one at or above 0x80.
  std::size_t next(std::size_t i, bool& high) {
    high = false;
    while (i < n_) {
      if (i < base_ || i >= base_ + words_ * 64) fill(i & ~std::size_t{63});
      const std::size_t first = (i - base_) / 64;
      const std::uint64_t keep = ~std::uint64_t{0} << (i & 63);
      std::size_t w = first;
      std::uint64_t ends = ends_[w] & keep;
      while (!ends && ++w < words_) ends = ends_[w];
      if (any_high_) high |= high_before(first, keep, w, ends);
      if (ends) return base_ + w * 64 + static_cast<std::size_t>(std::countr_zero(ends));
      i = base_ + words_ * 64;
    }
    return n_;
  }

 private:
  static constexpr std::size_t kWords = 64;

  void fill(std::size_t from) {
    base_ = from;
    const std::size_t len = std::min(kWords * 64, n_ - from);
    words_ = (len + 63) / 64;
    any_high_ = scan_bytes(p_ + from, len, ends_, high_) != 0;
  }

  // Whether a high byte lies from `keep` in word `first` up to the lowest
  // bit of `ends` in word `last` (through the window when `ends` is 0).
  bool high_before(std::size_t first, std::uint64_t keep, std::size_t last,
                   std::uint64_t ends) const {
    std::uint64_t acc = 0;
    std::uint64_t mask = keep;
    for (std::size_t w = first; w < last; ++w, mask = ~std::uint64_t{0}) acc |= high_[w] & mask;
    if (ends) acc |= high_[last] & mask & ((ends & (0 - ends)) - 1);
    return acc != 0;
  }

  const char* p_;
  std::size_t n_;
  std::size_t base_ = 0;
  std::size_t words_ = 0;
  bool any_high_ = false;
  std::uint64_t ends_[kWords];  // filled up to words_
  std::uint64_t high_[kWords];
};

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t copy_to_line_end_avx2(const char* p, std::size_t n,
                                                                  char* out, bool& high) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  __m256i seen = _mm256_setzero_si256();
  std::size_t i = 0;
  // Two vectors a step while neither holds a line end: one branch per 64
  // bytes keeps a long line's copy at the memory's pace.
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const __m256i ends =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(a, cr)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(b, lf), _mm256_cmpeq_epi8(b, cr)));
    if (!_mm256_testz_si256(ends, ends)) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32), b);
    seen = _mm256_or_si256(seen, _mm256_or_si256(a, b));
  }
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const auto ends = std::uint32_t(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr))));
    if (ends) {
      const int k = std::countr_zero(ends);
      std::memcpy(out + i, p + i, static_cast<std::size_t>(k));
      high = _mm256_movemask_epi8(seen) != 0 ||
             (std::uint32_t(_mm256_movemask_epi8(v)) & ((std::uint32_t{1} << k) - 1)) != 0;
      return i + static_cast<std::size_t>(k);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    seen = _mm256_or_si256(seen, v);
  }
  bool h = _mm256_movemask_epi8(seen) != 0;
  for (; i < n && p[i] != '\n' && p[i] != '\r'; ++i) {
    out[i] = p[i];
    h |= static_cast<unsigned char>(p[i]) >= 0x80;
  }
  high = h;
  return i;
}
#endif

// Copies p[0, n) up to its first CR or LF to `out` in the same pass that
// finds it; returns how much it copied.
std::size_t copy_to_line_end(const char* p, std::size_t n, char* out, bool& high) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return copy_to_line_end_avx2(p, n, out, high);
#endif
  LineEnds ends(p, n);
  const std::size_t end = ends.next(0, high);
  std::memcpy(out, p, end);
  return end;
}

// Gives a buffer's room back. Assigning an empty string would not: a short
// string moved in keeps the room the target has.
void release(std::string& s) {
  std::string().swap(s);
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!text::is_ascii_digit(c)) return false;
  return true;
}

}  // namespace

SseParser::SseParser(std::size_t max_event_bytes, std::size_t kept_room)
    : max_(max_event_bytes), kept_room_(kept_room) {}

std::expected<void, SseError> SseParser::too_large() {
  failed_ = true;
  streaming_data_ = false;
  release(partial_);
  data_view_.reset();
  release(data_);
  return std::unexpected(SseError(
      SseError::Kind::TooLarge, "an event of the event stream is larger than " + size_text(max_)));
}

std::expected<void, SseError> SseParser::feed_to(std::string_view bytes, EventSink sink) {
  if (failed_)
    return std::unexpected(
        SseError(SseError::Kind::FailedBefore, "the event stream was not readable before"));
  if (bytes.empty()) return {};
  if (!started_) {
    // The mark may come split over chunks; it is looked for only once.
    const std::size_t need = kBom.size() - partial_.size();
    std::string head = partial_ + std::string(bytes.substr(0, need));
    if (kBom.starts_with(head)) {
      partial_ = std::move(head);
      if (partial_.size() < kBom.size()) return {};
      partial_.clear();
      started_ = true;
      return feed_to(bytes.substr(need), sink);
    }
    started_ = true;
    // The bytes held back are text after all.
    if (std::string held = std::exchange(partial_, std::string()); !held.empty())
      if (auto fed = feed_to(held, sink); !fed) return fed;
    return feed_to(bytes, sink);
  }
  if (skip_lf_) {
    skip_lf_ = false;
    if (bytes.front() == '\n') bytes.remove_prefix(1);
  }
  auto done = scan(bytes, sink);
  // The chunk goes away: an open event's data must not point into it.
  if (data_view_) own_data();
  return done;
}

void SseParser::trim(std::size_t kept) {
  const std::size_t capacity = data_.capacity();
  if (capacity <= std::max(kept, kKeptDataCapacity) || data_.size() > kKeptDataCapacity) return;
  // An open event of a few bytes must not pin the room until it ends: a
  // stream may stall in the middle of one.
  std::string(data_).swap(data_);
}

std::size_t SseParser::past_line_end(const char* p, std::size_t n, std::size_t end) {
  if (p[end] == '\r') {
    if (end + 1 == n)
      skip_lf_ = true;
    else if (p[end + 1] == '\n')
      ++end;
  }
  return end + 1;
}

std::expected<void, SseError> SseParser::scan(std::string_view bytes, EventSink sink) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  if (streaming_data_) {
    bool non_ascii = false;
    const std::size_t end = append_to_line_end(p, n, non_ascii);
    partial_non_ascii_ |= non_ascii;
    line_bytes_ += end;
    if (block_bytes_ + line_bytes_ > max_) return too_large();
    if (end == n) return {};
    end_streaming();
    i = past_line_end(p, n, end);
  } else if (in_comment_) {
    bool non_ascii = false;
    const std::size_t end = LineEnds(p, n).next(0, non_ascii);
    if (end == n) return {};
    in_comment_ = false;
    i = past_line_end(p, n, end);
  }
  LineEnds ends(p, n);
  while (i < n) {
    bool non_ascii = false;
    std::size_t end = ends.next(i, non_ascii);
    if (end == n) {
      // A comment is never kept nor counted, however the chunks cut it:
      // its bytes go until its line end.
      if (partial_.empty() && p[i] == ':') {
        in_comment_ = true;
        break;
      }
      partial_non_ascii_ |= non_ascii;
      // Refused before it is kept: a line over the limit never costs more.
      if (block_bytes_ + partial_.size() + (n - i) > max_) return too_large();
      reserve_partial(n - i);
      partial_.append(p + i, n - i);
      // A data line that spans chunks goes straight into the event's data.
      if (partial_.size() > 5 && partial_.starts_with("data:")) start_streaming();
      break;
    }
    std::string_view raw(p + i, end - i);
    const bool in_chunk = partial_.empty();
    if (!in_chunk) {
      partial_.append(raw);
      raw = partial_;
      non_ascii |= partial_non_ascii_;
    }
    if (auto done = line(raw, non_ascii, in_chunk, sink); !done) return done;
    // A long line's room goes with it, as a large event's does.
    if (partial_.capacity() > kKeptDataCapacity)
      release(partial_);
    else
      partial_.clear();
    partial_non_ascii_ = false;
    i = past_line_end(p, n, end);
  }
  return {};
}

void SseParser::reserve_partial(std::size_t n) {
  // Doubling a line near the limit would copy it into twice the limit;
  // past half of it, room for the whole limit is made at once.
  const std::size_t need = partial_.size() + n;
  if (need <= partial_.capacity()) return;
  std::size_t room = std::max(need, partial_.capacity() * 2);
  if (room > max_ / 2) room = std::max(need, max_);
  partial_.reserve(room);
}

void SseParser::reserve_data(std::size_t n) {
  // A large event in small chunks: growing by four touches fewer fresh pages
  // than doubling, and pages reserved but never written cost nothing. An
  // event that fits in the kept room grows no further than it, or its
  // room would go at the trim.
  const std::size_t need = data_.size() + n;
  if (need <= data_.capacity()) return;
  std::size_t room = std::max(need, std::min(data_.capacity() * 4, max_ + 1));
  if (need <= kept_room_) room = std::min(room, kept_room_);
  // Made anew: reserve() takes a step of less than double up to double.
  std::string grown;
  grown.reserve(room);
  grown.append(data_);
  data_.swap(grown);
}

std::size_t SseParser::append_to_line_end(const char* p, std::size_t n, bool& non_ascii) {
  // Room is made for the whole chunk, line end or not. Where that would
  // grow the buffer past the kept room, what fits in it with the line feed
  // goes first: a line that ends there leaves the room for the next event.
  const std::size_t size = data_.size();
  if (size + n > data_.capacity() && size + 1 < kept_room_ && size + n + 1 > kept_room_) {
    const std::size_t first = kept_room_ - size - 1;
    reserve_data(first + 1);
    const std::size_t copied = copy_to_line_end_into_data(p, first, non_ascii);
    if (copied < first || p[first] == '\n' || p[first] == '\r') return copied;
    bool high = false;
    const std::size_t rest = copy_to_line_end_into_data(p + first, n - first, high);
    non_ascii |= high;
    return first + rest;
  }
  return copy_to_line_end_into_data(p, n, non_ascii);
}

std::size_t SseParser::copy_to_line_end_into_data(const char* p, std::size_t n, bool& non_ascii) {
  reserve_data(n);
  std::size_t copied = 0;
  data_.resize_and_overwrite(data_.size() + n, [&](char* buf, std::size_t size) {
    const std::size_t old = size - n;
    copied = copy_to_line_end(p, n, buf + old, non_ascii);
    return old + copied;
  });
  return copied;
}

void SseParser::own_data() {
  reserve_data(data_view_->size() + 1);
  data_.assign(*data_view_);
  data_.push_back('\n');
  data_view_.reset();
}

void SseParser::start_streaming() {
  if (data_view_) own_data();
  std::string_view value = std::string_view(partial_).substr(5);
  if (value.front() == ' ') value.remove_prefix(1);
  value_start_ = data_.size();
  reserve_data(value.size());
  data_.append(value);
  line_bytes_ = partial_.size();
  partial_.clear();
  streaming_data_ = true;
}

void SseParser::end_streaming() {
  streaming_data_ = false;
  block_bytes_ += line_bytes_;
  if (partial_non_ascii_) {
    std::string_view value = std::string_view(data_).substr(value_start_);
    if (!text::is_valid_utf8(value)) {
      std::string text = text::utf8_lossy(value);
      data_.resize(value_start_);
      reserve_data(text.size() + 1);
      data_ += text;
    }
  }
  partial_non_ascii_ = false;
  data_.push_back('\n');
}

void SseParser::finish() {
  streaming_data_ = false;
  in_comment_ = false;
  partial_.clear();
  partial_non_ascii_ = false;
  data_view_.reset();
  data_.clear();
  name_.clear();
  block_bytes_ = 0;
}

std::expected<void, SseError> SseParser::line(std::string_view raw, bool non_ascii, bool in_chunk,
                                              EventSink sink) {
  if (raw.empty()) {
    dispatch(sink);
    return {};
  }
  if (raw.front() == ':') return {};
  block_bytes_ += raw.size();
  if (block_bytes_ > max_) return too_large();
  if (non_ascii && !text::is_valid_utf8(raw)) {
    decoded_ = text::utf8_lossy(raw);
    raw = decoded_;
    in_chunk = false;
  }
  std::size_t colon = raw.find(':');
  if (colon == std::string_view::npos) {
    field(raw, {}, in_chunk);
  } else {
    std::string_view value = raw.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    field(raw.substr(0, colon), value, in_chunk);
  }
  // The field copied what it keeps; a long line's decoding goes with it.
  if (decoded_.capacity() > kKeptDataCapacity) release(decoded_);
  return {};
}

void SseParser::field(std::string_view name, std::string_view value, bool in_chunk) {
  if (name == "data") {
    // The usual event has one data line: it stays where it is.
    if (in_chunk && !data_view_ && data_.empty()) {
      data_view_ = value;
      return;
    }
    if (data_view_) own_data();
    reserve_data(value.size() + 1);  // one allocation with the LF
    data_.append(value);
    data_.push_back('\n');
  } else if (name == "event") {
    name_.assign(value);
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
  } else if (name == "retry") {
    std::uint64_t ms = 0;
    if (all_digits(value)) {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (ec == std::errc()) retry_ = ms;
    }
  }
}

void SseParser::forget_name() {
  if (name_.capacity() > kKeptDataCapacity)
    release(name_);
  else
    name_.clear();
}

void SseParser::dispatch(EventSink sink) {
  block_bytes_ = 0;
  std::string_view data;
  if (data_view_)
    data = *data_view_;
  else if (!data_.empty())
    data = std::string_view(data_).substr(0, data_.size() - 1);
  else {
    forget_name();
    return;
  }
  const SseEvent event{name_.empty() ? std::string_view("message") : std::string_view(name_), data,
                       last_id_, retry_};
  sink.call(sink.sink, event);
  data_view_.reset();
  forget_name();
  // The buffer serves the next event: fresh pages for each large event cost
  // far more than its copy. A small event lets a large buffer go, so one
  // huge event does not pin its memory for the stream's life.
  if (data_.capacity() > kKeptDataCapacity && data.size() <= kKeptDataCapacity)
    release(data_);
  else
    data_.clear();
}

}  // namespace tessild::http
