#include "update/release_version.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace tessild::update {
namespace {

// Reads a group of ASCII digits into T; nothing when it does not fit.
template <class T>
std::optional<T> read_number(const std::csub_match& group) {
  unsigned value = 0;
  const char* first = &*group.first;
  const char* last = first + group.length();
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc{} || end != last || value > std::numeric_limits<T>::max()) {
    return std::nullopt;
  }
  return static_cast<T>(value);
}

}  // namespace

const std::regex& release_tag_regex() {
  // The pattern is fixed, so a failure to compile it is a defect of this
  // program and ends it.
  static const std::regex pattern = [] {
    try {
      return std::regex(R"(^v(\d{4})\.(\d{1,2})\.(\d{1,2})(?:\.(\d{1,5}))?$)",
                        std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      std::abort();
    }
  }();
  return pattern;
}

std::optional<ReleaseVersion> parse_version_tag(std::string_view tag) {
  std::cmatch match;
  if (tag.empty()) return std::nullopt;
  if (!std::regex_match(tag.data(), tag.data() + tag.size(), match, release_tag_regex())) {
    return std::nullopt;
  }
  auto year = read_number<std::uint16_t>(match[1]);
  auto month = read_number<std::uint8_t>(match[2]);
  auto day = read_number<std::uint8_t>(match[3]);
  std::optional<std::uint16_t> build = std::uint16_t{0};
  if (match[4].matched) build = read_number<std::uint16_t>(match[4]);
  if (!year || !month || !day || !build) return std::nullopt;
  return ReleaseVersion{*year, *month, *day, *build};
}

std::string to_string(const ReleaseVersion& version) {
  return fmt::format("v{}.{}.{}.{}", version.year, unsigned{version.month}, unsigned{version.day},
                     version.build);
}

}  // namespace tessild::update
