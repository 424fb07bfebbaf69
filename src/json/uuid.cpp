/*
 * Turns UUID text into 16 bytes and back. The length of the text alone picks the form to try; the
 * forms with hyphens share one helper, which is told where the 36 characters start so that
 * positions in its reasons count from the start of the whole text. Parsing stops at the first
 * fault.
 */
#include "json/uuid.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace tessild::json {
namespace {

// The lead byte gives the length: 0xC3 lies between 0xC0 and 0xE0, so two bytes are quoted. The
// position counts bytes from 1. The index must lie within the text.
Error bad_char(std::string_view text, std::size_t at) {
  // Name the whole UTF-8 character, not a lone byte.
  std::size_t len = 1;
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c >= 0xF0)
    len = 4;
  else if (c >= 0xE0)
    len = 3;
  else if (c >= 0xC0)
    len = 2;
  return Error(fmt::format("invalid character: expected [0-9a-fA-F-], found `{}` at {}",
                           text.substr(at, len), at + 1));
}

// Parses the 36-character hyphenated form; offset is where it starts in the
// whole text, for the reasons.
Read<Uuid> parse_hyphenated(std::string_view whole, std::size_t offset) {
  std::array<std::uint8_t, 16> bytes{};
  std::string_view text = whole.substr(offset, 36);
  static constexpr std::size_t hyphens[] = {8, 13, 18, 23};
  std::size_t b = 0;
  for (std::size_t i = 0; i < 36; ++i) {
    bool hyphen_place = i == hyphens[0] || i == hyphens[1] || i == hyphens[2] || i == hyphens[3];
    if (hyphen_place) {
      if (text[i] != '-') {
        // A hex digit here means the group before runs too long; anything else is a bad character.
        if (text::hex_value(text[i]) < 0) return failure(bad_char(whole, offset + i));
        return failure(Error(
            "invalid group length: expected groups of 8, 4, 4, 4 and 12 digits between hyphens"));
      }
      continue;
    }
    int hi = text::hex_value(text[i]);
    if (hi < 0) {
      // A hyphen among the digits means a group ended early; the bad-character reason would list
      // the hyphen as allowed.
      if (text[i] == '-')
        return failure(Error(
            "invalid group length: expected groups of 8, 4, 4, 4 and 12 digits between hyphens"));
      return failure(bad_char(whole, offset + i));
    }
    // b counts digits only, so hyphens do not shift the bytes: `a7` gives 0xA0, then 0xA7.
    if (b % 2 == 0)
      bytes[b / 2] = static_cast<std::uint8_t>(hi << 4);
    else
      bytes[b / 2] |= static_cast<std::uint8_t>(hi);
    ++b;
  }
  return Uuid(bytes);
}

}  // namespace

Read<Uuid> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32: {
      std::array<std::uint8_t, 16> bytes{};
      for (std::size_t i = 0; i < 32; ++i) {
        int h = text::hex_value(text[i]);
        if (h < 0) return failure(bad_char(text, i));
        if (i % 2 == 0)
          bytes[i / 2] = static_cast<std::uint8_t>(h << 4);
        else
          bytes[i / 2] |= static_cast<std::uint8_t>(h);
      }
      return Uuid(bytes);
    }
    case 36:
      return parse_hyphenated(text, 0);
    case 38:
      if (text.front() != '{' || text.back() != '}')
        return failure(
            Error("invalid character: expected the 36-character form between `{` and `}`"));
      return parse_hyphenated(text, 1);
    case 45:
      if (!text.starts_with("urn:uuid:"))
        return failure(
            Error("invalid character: expected `urn:uuid:` before the 36-character form"));
      return parse_hyphenated(text, 9);
    default:
      return failure(Error(fmt::format(
          "invalid length: expected 32, 36, 38 or 45 characters, found {}", text.size())));
  }
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before these bytes fall at text positions 8, 13, 18 and 23, where the parser expects
    // them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    text::append_hex_byte(out, bytes_[i]);
  }
  return out;
}

}  // namespace tessild::json
