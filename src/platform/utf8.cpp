#include "platform/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tessild::platform {
namespace {

// Length of the valid sequence at `i`, or 0. The rules are those of the
// Unicode standard's table of well-formed byte sequences, so a decoder that
// replaces invalid input advances as other decoders do.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) -> int {
    return i + k < s.size() ? static_cast<std::uint8_t>(s[i + k]) : -1;
  };
  int b0 = at(0);
  if (b0 < 0x80) return 1;
  auto cont = [](int b, int lo = 0x80, int hi = 0xBF) { return b >= lo && b <= hi; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(at(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    int lo = b0 == 0xE0 ? 0xA0 : 0x80;
    int hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(at(1), lo, hi) && cont(at(2)) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    int lo = b0 == 0xF0 ? 0x90 : 0x80;
    int hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(at(1), lo, hi) && cont(at(2)) && cont(at(3)) ? 4 : 0;
  }
  return 0;
}

// How many bytes an invalid sequence at `i` spans: the lead byte and the
// continuation bytes that could still have belonged to it.
std::size_t invalid_span(std::string_view s, std::size_t i) {
  auto b0 = static_cast<std::uint8_t>(s[i]);
  std::size_t want = b0 >= 0xF0 && b0 <= 0xF4   ? 4
                     : b0 >= 0xE0 && b0 <= 0xEF ? 3
                     : b0 >= 0xC2 && b0 <= 0xDF ? 2
                                                : 1;
  std::size_t n = 1;
  while (n < want && i + n < s.size()) {
    std::string_view prefix = s.substr(i, n + 1);
    // Extend while the prefix could still be valid with more bytes.
    std::string padded(prefix);
    padded.append(want - n - 1, '\x80');
    if (valid_sequence(padded, 0) != want) break;
    ++n;
  }
  return n;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII, eight bytes at a time.
    if (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = valid_sequence(bytes, i);
    if (n == 0) return i;
    i += n;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t n = valid_sequence(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalid_span(bytes, i);
    }
  }
  return out;
}

char32_t next_char_lossy(std::string_view bytes, std::size_t& pos) {
  auto b = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<std::uint8_t>(bytes[pos + k]));
  };
  std::size_t n = valid_sequence(bytes, pos);
  char32_t c;
  switch (n) {
    case 1:
      c = b(0);
      break;
    case 2:
      c = (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
      break;
    case 3:
      c = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
      break;
    case 4:
      c = (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
      break;
    default:
      pos += invalid_span(bytes, pos);
      return U'\uFFFD';
  }
  pos += n;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace tessild::platform
