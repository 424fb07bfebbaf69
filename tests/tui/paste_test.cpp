/*
 * Feeds raw terminal input to PasteSplitter in chosen cuts and compares the pieces that come back,
 * each marked as keys or as pasted text. Bytes that may still turn out to be a marker stay inside
 * the splitter, so feed, holding and flush are checked together. The last test drives one paste
 * past its size limit.
 */
#include "tui/term/paste.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessild::tui::term {
namespace {

using Piece = PasteSplitter::Piece;

Piece keys(std::string b) {
  return {false, std::move(b)};
}
Piece paste(std::string b) {
  return {true, std::move(b)};
}

TEST(PasteSplitter, PastesBetweenTheMarkersInAnyCutOfTheBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<Piece> want;
    // True where the reads end on bytes that may begin a marker. An open paste that stops at
    // ordinary text yields no piece yet, and holding stays false.
    bool holding = false;
  } cases[] = {
      {"keys only", {"ab\x1b[D"}, {keys("ab\x1b[D")}},
      {"a paste between keys", {"a\x1b[200~x\ny\x1b[201~b"}, {keys("a"), paste("x\ny"), keys("b")}},
      {"an empty paste", {"\x1b[200~\x1b[201~"}, {paste("")}},
      {"the start marker cut", {"a\x1b[2", "00~xy\x1b[201~"}, {keys("a"), paste("xy")}},
      {"the end marker cut", {"\x1b[200~xy\x1b[20", "1~z"}, {paste("xy"), keys("z")}},
      {"a paste over many reads", {"\x1b[200~ab", "cd", "e\x1b[201~"}, {paste("abcde")}},
      {"an escape inside a paste is text", {"\x1b[200~\x1b[A\x1b\x1b[201~"}, {paste("\x1b[A\x1b")}},
      {"two pastes", {"\x1b[200~a\x1b[201~\x1b[200~b\x1b[201~"}, {paste("a"), paste("b")}},
      {"a lone Esc is held for a moment", {"a\x1b"}, {keys("a")}, true},
      {"a paste that has not ended yet", {"\x1b[200~abc"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteSplitter s;
    std::vector<Piece> got;
    for (const auto& r : c.reads)
      for (auto& p : s.feed(r)) got.push_back(std::move(p));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(s.holding(), c.holding);
  }
}

TEST(PasteSplitter, HeldBytesAreKeysWhenNothingFollows) {
  PasteSplitter s;
  EXPECT_TRUE(s.feed("\x1b[20").empty());
  EXPECT_TRUE(s.holding());
  EXPECT_EQ(s.flush(), "\x1b[20");
  // The held bytes must be forgotten once flushed: were they kept, the coming 0~ would complete
  // the start marker and open a paste.
  EXPECT_FALSE(s.holding());
  EXPECT_EQ(s.feed("0~"), (std::vector<Piece>{keys("0~")}));
}

TEST(PasteSplitter, AnEndlessPasteIsCut) {
  PasteSplitter s;
  const std::string chunk(1 << 20, 'x');
  s.feed(kPasteStart);
  // The two extra chunks carry the input more than one chunk past the limit, even if the limit is
  // no multiple of 1 MiB.
  for (std::size_t i = 0; i < PasteSplitter::kMaxPaste / chunk.size() + 2; ++i)
    EXPECT_TRUE(s.feed(chunk).empty());
  auto end = s.feed(kPasteEnd);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_TRUE(end[0].paste);
  EXPECT_EQ(end[0].bytes.size(), PasteSplitter::kMaxPaste);
}

}  // namespace
}  // namespace tessild::tui::term
