#include "base/unicode.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tessild::unicode {
namespace {

TEST(Unicode, TrimRemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  box-7\t \r\n", "box-7"},
      {"\xE3\x80\x80 a b\xC2\xA0\xE2\x80\xA8", "a b"},             // U+3000, NBSP, U+2028
      {"\x0B\x0C\xC2\x85x", "x"},                                  // VT, FF, NEL
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not White_Space
      {" \n\r\t ", ""},
      {"", ""},
      // An invalid sequence is kept, and so is the white space beyond it.
      {" \xFF ", "\xFF"},
      {"x \xE3\x80", "x \xE3\x80"},
      {"\xC0\xA0 x", "\xC0\xA0 x"},  // an overlong space
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Unicode, NextCodePointRefusesWhatIsNotStrictUtf8) {
  struct Case {
    std::string bytes;
    std::optional<char32_t> cp;
    std::size_t next;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xC1\xBF", std::nullopt, 0},          // overlong
      {"\xED\xA0\x80", std::nullopt, 0},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 0},  // above U+10FFFF
      {"\xE2\x82", std::nullopt, 0},          // cut short
      {"\x80", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(c.bytes, pos), c.cp) << c.bytes;
    EXPECT_EQ(pos, c.next) << c.bytes;
  }
}

}  // namespace
}  // namespace tessild::unicode
