// How many times a piece of text stands in another, overlapping ones
// included: for tests that count log lines or events in a program's output.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessild::test_support {

inline std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace tessild::test_support
