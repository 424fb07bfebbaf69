// Calendar versions of releases, written as tags such as "v2026.11.10.1".
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tessild::update {

// The build's own version. Kept as text; parse it where a value is needed.
inline constexpr std::string_view kCurrentVersion = "v2026.11.10.1";

// Year, month, day and build of the day, ordered field by field as numbers.
// Month and day are taken as written: there is no calendar test.
struct ReleaseVersion {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint16_t build = 0;

  friend auto operator<=>(const ReleaseVersion&, const ReleaseVersion&) = default;
};

// The tag pattern, compiled on first use and shared by every thread.
const std::regex& release_tag_regex();

// The version a tag names, or nothing when the text is not a tag. The text
// is matched whole and not trimmed; a missing build reads as 0.
std::optional<ReleaseVersion> parse_version_tag(std::string_view tag);

// "v{year}.{month}.{day}.{build}", always with the build.
std::string to_string(const ReleaseVersion& version);

}  // namespace tessild::update

template <>
struct fmt::formatter<tessild::update::ReleaseVersion> : fmt::formatter<std::string_view> {
  auto format(const tessild::update::ReleaseVersion& v, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(tessild::update::to_string(v), ctx);
  }
};
