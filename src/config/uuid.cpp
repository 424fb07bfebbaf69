/*
 * Turns UUID text into sixteen bytes and back. Parsing takes off one wrapper, checks the shape,
 * gathers 32 hex digits and packs them in pairs; writing gives the hyphenated form, whichever form
 * was read.
 */
#include "config/uuid.hpp"

#include <fmt/format.h>

namespace tessild::config {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string describe_char(std::string_view text, std::size_t at) {
  return fmt::format("invalid character: expected [0-9a-fA-F-], found `{}` at {}",
                     text.substr(at, 1), at + 1);
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  std::string_view body = text;
  // Just one wrapper comes off: braces after "urn:uuid:" stay in the body and fail below.
  if (body.starts_with("urn:uuid:")) {
    body.remove_prefix(9);
  } else if (body.size() >= 2 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, body.size() - 2);
  }
  // body is still a view into text, so this is the number of bytes taken off in front: 9, 1 or 0.
  // Errors can then give positions in the text as passed in.
  const std::size_t offset = static_cast<std::size_t>(body.data() - text.data());

  std::string digits;
  if (body.find('-') == std::string_view::npos) {
    if (body.size() != 32)
      return std::unexpected(fmt::format(
          "invalid length: expected length 32 for simple format, found {}", body.size()));
    digits = body;
  } else {
    static constexpr std::array<std::size_t, 5> group_lengths = {8, 4, 4, 4, 12};
    std::size_t group = 0, length = 0;
    // The step at body.size() closes the last group, which has no hyphen after it.
    for (std::size_t i = 0; i <= body.size(); ++i) {
      if (i == body.size() || body[i] == '-') {
        if (group >= group_lengths.size()) {
          std::size_t groups = 1;
          for (char c : body) groups += c == '-';
          return std::unexpected(fmt::format("invalid group count: expected 5, found {}", groups));
        }
        if (length != group_lengths[group])
          return std::unexpected(
              fmt::format("invalid group length in group {}: expected {}, found {}", group,
                          group_lengths[group], length));
        ++group;
        length = 0;
        continue;
      }
      if (hex_value(body[i]) < 0) return std::unexpected(describe_char(text, offset + i));
      digits += body[i];
      ++length;
    }
    // Too few groups end up here: "01234567-89ab" stops with group at 2.
    if (group != group_lengths.size())
      return std::unexpected(fmt::format("invalid group count: expected 5, found {}", group));
  }

  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 32; ++i) {
    // Both branches leave exactly 32 digits. The hyphenated one has checked its digits already, so
    // this fails just for the simple form, where i is also the position in body.
    int v = hex_value(digits[i]);
    if (v < 0) return std::unexpected(describe_char(text, offset + i));
    // The first digit of a pair ends up high: 'a' then '7' gives 0x0A, then 0xA7.
    bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] << 4 | v);
  }
  return Uuid(bytes);
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  static constexpr char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes_[i] >> 4];
    out += digits[bytes_[i] & 0xF];
  }
  return out;
}

}  // namespace tessild::config
