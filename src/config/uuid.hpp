// UUIDs as the configuration file writes them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessild::config {

class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Accepts the hyphenated 8-4-4-4-12 form, the 32-digit simple form, either
  // in braces or after "urn:uuid:", in any letter case. On failure gives
  // the reason.
  static std::expected<Uuid, std::string> parse(std::string_view text);

  // 36 lower-case characters, hyphenated.
  std::string to_string() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace tessild::config
