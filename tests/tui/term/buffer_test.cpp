/*
 * Checks how text lands in the cells of a one-row buffer: clipping, wide glyphs, combining marks,
 * control pictures and style layering. The tests write through set_string, put or draw_line and
 * read the cells back with at, while row flattens a line to one string so that a case can state
 * its result as text. The width test needs no buffer.
 */
#include "tui/term/buffer.hpp"

#include <gtest/gtest.h>

#include "tui/term/text.hpp"

namespace tessild::tui::term {
namespace {

// The row's cells as "symbol|symbol|...", a wide glyph's right half as "".
std::string row(const Buffer& buf, std::uint16_t y = 0) {
  std::string out;
  for (std::uint16_t x = 0; x < buf.area().width; ++x) {
    if (x) out += '|';
    out += buf.at(x, y).symbol();
  }
  return out;
}

TEST(Cells, TextBecomesGlyphsCutAtTheArea) {
  struct Case {
    const char* name;
    std::string text;
    std::uint16_t x, width;  // the area written in, in a buffer of 6 columns
    std::string cells;
  } cases[] = {
      {"ascii", "abc", 0, 6, "a|b|c| | | "},
      {"wide", "中文", 0, 6, "中||文|| | "},
      {"combining mark joins", "e\u0301x", 0, 6, "e\u0301|x| | | | "},
      {"mark at the left edge dropped", "\u0301x", 1, 5, " |x| | | | "},
      {"controls as pictures", "\x1b[\x07\t\r\n", 0, 6, "␛|[|␇|␉|␍|␊"},
      {"delete and C1", "\x7f\xc2\x85", 0, 6, "␡|\uFFFD| | | | "},
      {"invalid UTF-8",
       "a\xff"
       "b",
       0, 6, "a|\uFFFD|b| | | "},
      {"wide at the last column", "abcde中", 0, 6, "a|b|c|d|e| "},
      {"wide crossing the area edge", "ab中", 2, 3, " | |a|b| | "},
      {"clipped", "abcdefgh", 1, 4, " |a|b|c|d| "},
  };
  for (const auto& c : cases) {
    Buffer buf(Rect{0, 0, 6, 1});
    // The limit counts columns from x: starting at 2 with width 3, a and b take columns 2 and 3,
    // and 中 would need 4 and 5, so column 4 stays blank.
    buf.set_string(c.x, 0, c.text, {}, c.width);
    EXPECT_EQ(row(buf), c.cells) << c.name;
  }
}

TEST(Cells, OverwritingHalfAWideGlyphBlanksTheOtherHalf) {
  Buffer buf(Rect{0, 0, 4, 1});
  buf.set_string(0, 0, "中文", {}, 4);
  buf.put(1, 0, "x", 1, {});  // right half of 中
  buf.put(2, 0, "y", 1, {});  // left half of 文
  EXPECT_EQ(row(buf), " |x|y| ");
  // A blanked half must be an ordinary one-column cell again, not a leftover of the wide glyph.
  for (std::uint16_t x = 0; x < 4; ++x) EXPECT_EQ(buf.at(x, 0).width(), 1) << x;
}

TEST(Cells, ASpanWithoutColourTakesTheAreaStyle) {
  Buffer buf(Rect{0, 0, 4, 1});
  auto area = Style{}.fg(rgb(0x111111)).bg(rgb(0x222222));
  buf.set_style(buf.area(), area);
  draw_line(buf, Line{Span("a"), Span("b", Style{}.fg(rgb(0x333333)).bold())}, 0, 0, 4);
  EXPECT_EQ(buf.at(0, 0).style, area);
  // What the span leaves unset falls through, so b keeps the area's background.
  EXPECT_EQ(buf.at(1, 0).style, area.fg(rgb(0x333333)).bold());
  EXPECT_EQ(buf.at(2, 0).style, area);
}

TEST(Cells, WidthsFollowWhatIsDrawn) {
  EXPECT_EQ(display_width("abc"), 3u);
  EXPECT_EQ(display_width("中文"), 4u);
  EXPECT_EQ(display_width("e\u0301"), 1u);
  // Each control counts one column, for the one-column picture drawn in its place.
  EXPECT_EQ(display_width("\x1b\x07"), 2u);
  EXPECT_EQ(display_width("\xff"), 1u);
}

}  // namespace
}  // namespace tessild::tui::term
