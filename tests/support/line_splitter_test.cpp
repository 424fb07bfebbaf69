#include "support/line_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessild::test_support {
namespace {

// A line of 10 MiB arriving a pipe's read at a time, between short ones:
// every line comes out whole, and no byte is searched twice (a reader that
// searched its whole buffer on each read would search about 12 GiB here).
TEST(LineSplitter, ReadsALongLineInLinearTime) {
  constexpr std::size_t kLong = 10u << 20;
  constexpr std::size_t kRead = 4096;
  const std::string text = "first\n" + std::string(kLong, 'x') + "\nlast\ntail";
  LineSplitter splitter;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size(); at += kRead)
    splitter.feed(std::string_view(text).substr(at, kRead),
                  [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(lines[1].size(), kLong);
  EXPECT_EQ(lines[1].find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(lines[2], "last");
  EXPECT_EQ(splitter.pending(), "tail");
  EXPECT_EQ(splitter.searched(), text.size());
}

// Several lines in one read, and a line end split from its line.
TEST(LineSplitter, CutsAtEveryLineEnd) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  const auto keep = [&](std::string_view line) { lines.emplace_back(line); };
  for (std::string_view bytes : {"a\nb", "c\n\nd", "\n", "", "e"}) splitter.feed(bytes, keep);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "bc", "", "d"}));
  EXPECT_EQ(splitter.pending(), "e");
}

}  // namespace
}  // namespace tessild::test_support
