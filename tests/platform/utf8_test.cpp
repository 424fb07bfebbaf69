/*
 * Pins down where UTF-8 validation reports the first fault and how many replacement marks the
 * lossy conversion writes for it.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

namespace tessild::platform {
namespace {

TEST(Utf8, Validity) {
  struct Case {
    std::string bytes;
    // Offset where the bad sequence starts, not where it breaks off: "ok" followed by a cut-off
    // sequence gives 2. Empty means the whole string is valid.
    std::optional<std::size_t> first_invalid;
  };
  Case cases[] = {
      {"", std::nullopt},
      {"plain ascii text that is longer than eight bytes", std::nullopt},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80", std::nullopt},
      {"abcdefgh\xFF", 8},
      {"\xC0\x80", 0},          // overlong
      {"\xED\xA0\x80", 0},      // surrogate
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"ok\xE2\x82", 2},        // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(first_invalid_utf8(c.bytes), c.first_invalid) << c.bytes;
}

TEST(Utf8, LossyReplacesEachInvalidSequenceOnce) {
  // The literal is split because a hex escape takes every hex digit after it, and "b" is one.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("a\xE2\x82"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");  // one maximal prefix, one mark
  // C0 can never begin a sequence, so it and the stray continuation byte get a mark each.
  EXPECT_EQ(utf8_lossy("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xE2\x80\xA6"), "\xE2\x80\xA6");
}

}  // namespace
}  // namespace tessild::platform
