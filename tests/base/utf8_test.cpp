#include "base/text.hpp"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

namespace tessild::text {
namespace {

TEST(Utf8, Validity) {
  struct Case {
    std::string bytes;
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

// ASCII is skipped in blocks: a fault at every offset of a few of the
// largest blocks, and a valid sequence just before it, are found where they
// are.
TEST(Utf8, FaultAtEveryOffsetIsFoundThere) {
  for (std::size_t at = 0; at < 210; ++at) {
    std::string text(210, 'a');
    text[at] = '\xFF';
    EXPECT_EQ(first_invalid_utf8(text), at);
    if (at >= 2) {
      text.replace(at - 2, 2, "\xC3\xA9");
      EXPECT_EQ(first_invalid_utf8(text), at);
    }
  }
  EXPECT_EQ(first_invalid_utf8(std::string(210, 'a')), std::nullopt);
}

// The text is often a slice of a larger buffer: nothing past its end is
// read, whatever byte follows it. Each text sits in a block of exactly its
// size, so a sanitizer sees any load past it.
TEST(Utf8, NothingPastTheEndIsRead) {
  // How the text ends: in ASCII, in a sequence, or in one word block after
  // a sequence.
  const std::string endings[] = {"", "\xC3\xA9", "\xC3\xA9" + std::string(32, 'a')};
  for (std::size_t size = 0; size <= 200; ++size) {
    for (const auto& ending : endings) {
      if (ending.size() > size) continue;
      const std::string text = std::string(size - ending.size(), 'a') + ending;
      const std::string buffer = text + "\xFF";
      EXPECT_EQ(first_invalid_utf8(std::string_view(buffer).substr(0, size)), std::nullopt) << size;
      auto block = std::make_unique_for_overwrite<char[]>(size);
      std::copy(text.begin(), text.end(), block.get());
      EXPECT_EQ(first_invalid_utf8(std::string_view(block.get(), size)), std::nullopt) << size;
      if (ending.empty() && size > 0) {
        block[size - 1] = '\xFF';
        EXPECT_EQ(first_invalid_utf8(std::string_view(block.get(), size)), size - 1) << size;
      }
    }
  }
}

TEST(Utf8, LossyReplacesEachInvalidSequenceOnce) {
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("a\xE2\x82"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");  // one maximal prefix, one mark
  EXPECT_EQ(utf8_lossy("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xE2\x80\xA6"), "\xE2\x80\xA6");
}

}  // namespace
}  // namespace tessild::text
