// UUIDs: read in four textual forms, always written as 36 lower-case
// characters.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.hpp"

namespace tessild::json {

class Uuid {
 public:
  Uuid() = default;
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Accepts, hex digits in either case: the 36-character hyphenated form,
  // the 32 digits alone, the hyphenated form between "{" and "}", and
  // "urn:uuid:" (lower case) before the hyphenated form. The error is the
  // reason, without the "UUID parsing failed: " prefix, and no position.
  static Read<Uuid> parse(std::string_view text);

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool is_nil() const { return bytes_ == std::array<std::uint8_t, 16>{}; }
  // 8-4-4-4-12, lower case.
  std::string to_string() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace tessild::json
