// Finding the next byte of JSON text that needs a closer look, sixteen
// bytes (SSE2) or one machine word at a time, with a byte loop for the rest
// and for other machines. Each function returns the first byte in [p, end)
// that stops it, or end.
//
// - string_stop: `"`, `\`, a control byte or one at or above 0x80 (where
//   the reader checks the UTF-8 sequence);
// - escape_stop: `"`, `\` or a control byte (the writer passes the rest);
// - space_end: anything but a blank, tab, line feed or carriage return;
// - digits_end: anything but an ASCII digit;
// - quote_stop: `"` alone (the reader's bound on a string with escapes).
//
// block_string_stop looks at one block alone, for loops that handle each
// stop in place and scan on; window_string_stops and window_escape_stops
// give every stop of a window as a bit mask.
//
// All three families are compiled where they can run, so the tests hold
// them against each other.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.hpp"

namespace tessild::json::scan {

// The bytes [from, stop) to `to`; an empty run may come from an empty view
// whose pointer is null, which memcpy must not see.
inline void copy_run(char* to, const char* from, const char* stop) {
  if (stop != from) std::memcpy(to, from, static_cast<std::size_t>(stop - from));
}

namespace bytes {

inline bool stops_string(unsigned char c) {
  return c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
}
inline bool stops_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}
inline bool is_space(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
inline bool not_space(unsigned char c) {
  return !is_space(c);
}
inline bool not_digit(unsigned char c) {
  return !text::is_ascii_digit(static_cast<char>(c));
}
inline bool is_quote(unsigned char c) {
  return c == '"';
}

template <bool (*Stops)(unsigned char)>
const char* find(const char* p, const char* end) {
  while (p != end && !Stops(static_cast<unsigned char>(*p))) ++p;
  return p;
}

inline const char* string_stop(const char* p, const char* end) {
  return find<stops_string>(p, end);
}
inline const char* escape_stop(const char* p, const char* end) {
  return find<stops_escape>(p, end);
}
inline const char* space_end(const char* p, const char* end) {
  return find<not_space>(p, end);
}
inline const char* digits_end(const char* p, const char* end) {
  return find<not_digit>(p, end);
}
inline const char* quote_stop(const char* p, const char* end) {
  return find<is_quote>(p, end);
}

}  // namespace bytes

// Eight bytes in a word, lowest address in the lowest byte. A mask has the
// top bit of each byte that stops the scan; the lowest one set is exact
// (a borrow can only mark bytes above a true stop).
namespace words {

inline constexpr bool kAvailable = std::endian::native == std::endian::little;
inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kHighs = 0x8080808080808080;
inline constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7F;

inline std::uint64_t load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
// Bytes equal to c (lowest set bit exact).
inline std::uint64_t equal(std::uint64_t w, unsigned char c) {
  const std::uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}
// Bytes below n, n at most 0x80 (lowest set bit exact).
inline std::uint64_t below(std::uint64_t w, unsigned char n) {
  return (w - kOnes * n) & ~w & kHighs;
}
// Bytes equal to c, every bit exact.
inline std::uint64_t equal_exact(std::uint64_t w, unsigned char c) {
  const std::uint64_t x = w ^ (kOnes * c);
  return ~(((x & kLows) + kLows) | x) & kHighs;
}

template <std::uint64_t (*Mask)(std::uint64_t)>
const char* find(const char* p, const char* end, const char* (*rest)(const char*, const char*)) {
  for (; end - p >= 8; p += 8)
    if (const std::uint64_t m = Mask(load(p))) return p + std::countr_zero(m) / 8;
  return rest(p, end);
}

inline std::uint64_t string_mask(std::uint64_t w) {
  return equal(w, '"') | equal(w, '\\') | below(w, 0x20) | (w & kHighs);
}
inline std::uint64_t escape_mask(std::uint64_t w) {
  return equal(w, '"') | equal(w, '\\') | below(w, 0x20);
}
inline std::uint64_t not_space_mask(std::uint64_t w) {
  return ~(equal_exact(w, ' ') | equal_exact(w, '\n') | equal_exact(w, '\t') |
           equal_exact(w, '\r')) &
         kHighs;
}
inline std::uint64_t not_digit_mask(std::uint64_t w) {
  // Seven-bit sums cannot carry into the next byte: the top bit tells
  // whether a byte reaches '0', and whether it passes '9'.
  const std::uint64_t t = w & kLows;
  const std::uint64_t from_zero = t + kOnes * (0x80 - '0');
  const std::uint64_t past_nine = t + kOnes * (0x80 - '9' - 1);
  return ~(from_zero & ~past_nine & ~w & kHighs) & kHighs;
}
inline std::uint64_t quote_mask(std::uint64_t w) {
  return equal(w, '"');
}

inline const char* string_stop(const char* p, const char* end) {
  return find<string_mask>(p, end, bytes::string_stop);
}
inline const char* escape_stop(const char* p, const char* end) {
  return find<escape_mask>(p, end, bytes::escape_stop);
}
inline const char* space_end(const char* p, const char* end) {
  return find<not_space_mask>(p, end, bytes::space_end);
}
inline const char* digits_end(const char* p, const char* end) {
  return find<not_digit_mask>(p, end, bytes::digits_end);
}
inline const char* quote_stop(const char* p, const char* end) {
  return find<quote_mask>(p, end, bytes::quote_stop);
}

}  // namespace words

#if defined(__SSE2__)
namespace vectors {

inline constexpr bool kAvailable = true;

template <int (*Mask)(__m128i)>
const char* find(const char* p, const char* end, const char* (*rest)(const char*, const char*)) {
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (const int m = Mask(v)) return p + std::countr_zero(static_cast<unsigned>(m));
  }
  return rest(p, end);
}

inline __m128i equal(__m128i v, char c) {
  return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}
// Bytes at most n, unsigned.
inline __m128i at_most(__m128i v, char n) {
  return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(n)), v);
}

inline int string_mask(__m128i v) {
  // Signed, so bytes at or above 0x80 count as below 0x20 too.
  const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(equal(v, '"'), equal(v, '\\')), low));
}
inline int escape_mask(__m128i v) {
  return _mm_movemask_epi8(
      _mm_or_si128(_mm_or_si128(equal(v, '"'), equal(v, '\\')), at_most(v, 0x1F)));
}
inline int not_space_mask(__m128i v) {
  const __m128i space = _mm_or_si128(_mm_or_si128(equal(v, ' '), equal(v, '\n')),
                                     _mm_or_si128(equal(v, '\t'), equal(v, '\r')));
  return ~_mm_movemask_epi8(space) & 0xFFFF;
}
inline int not_digit_mask(__m128i v) {
  return ~_mm_movemask_epi8(at_most(_mm_sub_epi8(v, _mm_set1_epi8('0')), 9)) & 0xFFFF;
}
inline int quote_mask(__m128i v) {
  return _mm_movemask_epi8(equal(v, '"'));
}

inline const char* string_stop(const char* p, const char* end) {
  return find<string_mask>(p, end, bytes::string_stop);
}
inline const char* escape_stop(const char* p, const char* end) {
  return find<escape_mask>(p, end, bytes::escape_stop);
}
inline const char* space_end(const char* p, const char* end) {
  return find<not_space_mask>(p, end, bytes::space_end);
}
inline const char* digits_end(const char* p, const char* end) {
  return find<not_digit_mask>(p, end, bytes::digits_end);
}
inline const char* quote_stop(const char* p, const char* end) {
  // A quote is rare inside a string: four vectors a step, one branch.
  for (const __m128i quote = _mm_set1_epi8('"'); end - p >= 64; p += 64) {
    const auto at = [&](int i) {
      return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), quote);
    };
    const __m128i any = _mm_or_si128(_mm_or_si128(at(0), at(16)), _mm_or_si128(at(32), at(48)));
    if (_mm_movemask_epi8(any)) break;
  }
  return find<quote_mask>(p, end, bytes::quote_stop);
}

// The n bytes at p, 0 < n < 16, in the low lanes and zeros above, read with
// two overlapping loads that stay inside [p, p + n): a short string or the
// tail of a long one takes one vector step rather than a byte loop and a
// call to memcpy.
[[gnu::always_inline]] inline __m128i load_partial(const char* p, std::size_t n) {
  if (n >= 8) {
    std::uint64_t lo, hi = 0;
    std::memcpy(&lo, p, 8);
    if (n > 8) {
      std::memcpy(&hi, p + n - 8, 8);
      hi >>= 8 * (16 - n);
    }
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
  }
  std::uint64_t w;
  if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    w = lo | (std::uint64_t{hi} >> (8 * (8 - n)) << 32);
  } else {
    const auto at = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    w = at(0) | at(n / 2) << (8 * (n / 2)) | at(n - 1) << (8 * (n - 1));
  }
  return _mm_set_epi64x(0, static_cast<long long>(w));
}

// Stores each vector as it looks at it, so a run costs no copy of its own.
// Inlined: the writer calls it once for every run between escapes.
template <int (*Mask)(__m128i)>
[[gnu::always_inline]] inline const char* copy(const char* p, const char* end, char* to) {
  for (; end - p >= 16; p += 16, to += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
    if (const int m = Mask(v)) return p + std::countr_zero(static_cast<unsigned>(m));
  }
  if (p == end) return end;
  const auto n = static_cast<std::size_t>(end - p);
  const __m128i v = load_partial(p, n);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
  // The zeros past the tail would stop the scan; their lanes are dropped,
  // and the bit past the tail makes a tail without a stop count n.
  const unsigned m = (static_cast<unsigned>(Mask(v)) & ((1u << n) - 1)) | (1u << n);
  return p + std::countr_zero(m);
}

[[gnu::always_inline]] inline const char* copy_to_string_stop(const char* p, const char* end,
                                                              char* to) {
  return copy<string_mask>(p, end, to);
}
[[gnu::always_inline]] inline const char* copy_to_escape_stop(const char* p, const char* end,
                                                              char* to) {
  return copy<escape_mask>(p, end, to);
}

}  // namespace vectors
namespace best = vectors;
#else
namespace vectors {
inline constexpr bool kAvailable = false;
}
namespace best = words;
#endif

inline const char* string_stop(const char* p, const char* end) {
  if constexpr (vectors::kAvailable || words::kAvailable) return best::string_stop(p, end);
  return bytes::string_stop(p, end);
}
inline const char* escape_stop(const char* p, const char* end) {
  if constexpr (vectors::kAvailable || words::kAvailable) return best::escape_stop(p, end);
  return bytes::escape_stop(p, end);
}
inline const char* space_end(const char* p, const char* end) {
  if constexpr (vectors::kAvailable || words::kAvailable) return best::space_end(p, end);
  return bytes::space_end(p, end);
}
inline const char* digits_end(const char* p, const char* end) {
  if constexpr (vectors::kAvailable || words::kAvailable) return best::digits_end(p, end);
  return bytes::digits_end(p, end);
}
inline const char* quote_stop(const char* p, const char* end) {
  if constexpr (vectors::kAvailable || words::kAvailable) return best::quote_stop(p, end);
  return bytes::quote_stop(p, end);
}

// The same stops, the bytes before them copied to `to`, which needs room
// for kCopySlack bytes past them (whole vectors are stored).
inline constexpr std::size_t kCopySlack = 16;

inline const char* copy_to_string_stop(const char* p, const char* end, char* to) {
#if defined(__SSE2__)
  return vectors::copy_to_string_stop(p, end, to);
#else
  const char* stop = string_stop(p, end);
  copy_run(to, p, stop);
  return stop;
#endif
}
[[gnu::always_inline]] inline const char* copy_to_escape_stop(const char* p, const char* end,
                                                              char* to) {
#if defined(__SSE2__)
  return vectors::copy_to_escape_stop(p, end, to);
#else
  const char* stop = escape_stop(p, end);
  copy_run(to, p, stop);
  return stop;
#endif
}

// The 16 bytes at `from` to `to`, as one load and one store.
inline void copy16(char* to, const char* from) {
  std::memcpy(to, from, 16);
}

// What a window loop may read from where it stands: the window, the byte
// after it, and a run moved into place from at most one byte past it.
inline constexpr std::ptrdiff_t kWindowReach = 48;

// One block at a time, for loops that act on each stop themselves and then
// go on scanning: the first stop of string_stop in the kBlock bytes at p
// (all readable), or kBlock where there is none. The copying form also
// stores the whole block at `to`, which needs room for it.
#if defined(__SSE2__)
inline constexpr std::size_t kBlock = 16;

inline std::size_t block_string_stop(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // The bit past the block makes a block without a stop count kBlock.
  return static_cast<std::size_t>(
      std::countr_zero(static_cast<unsigned>(vectors::string_mask(v)) | 0x10000u));
}
inline std::size_t copy_block_string_stop(const char* p, char* to) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
  return static_cast<std::size_t>(
      std::countr_zero(static_cast<unsigned>(vectors::string_mask(v)) | 0x10000u));
}

// Two vectors at once, a bit a byte (lowest address lowest), for loops that
// handle every stop in a window without loading it again: where stops come
// every few dozen bytes, a branch on "this block has one" cannot be
// predicted, a loop over the stops' bits mostly can.
inline constexpr bool kWindows = true;
inline constexpr std::size_t kWindow = 32;

inline std::uint64_t window_string_stops(const char* p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  return static_cast<std::uint32_t>(vectors::string_mask(a)) |
         std::uint64_t{static_cast<std::uint32_t>(vectors::string_mask(b))} << 16;
}
inline std::uint64_t window_escape_stops(const char* p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  return static_cast<std::uint32_t>(vectors::escape_mask(a)) |
         std::uint64_t{static_cast<std::uint32_t>(vectors::escape_mask(b))} << 16;
}
#else
inline constexpr std::size_t kBlock = 8;

// Windows are left to the block loops here.
inline constexpr bool kWindows = false;
inline constexpr std::size_t kWindow = 32;
inline std::uint64_t window_string_stops(const char*) {
  return 0;
}
inline std::uint64_t window_escape_stops(const char*) {
  return 0;
}

inline std::size_t block_string_stop(const char* p) {
  return static_cast<std::size_t>(string_stop(p, p + kBlock) - p);
}
inline std::size_t copy_block_string_stop(const char* p, char* to) {
  std::memcpy(to, p, kBlock);
  return block_string_stop(p);
}
#endif

}  // namespace tessild::json::scan
