/*
 * Checks shared drawing helpers: popup placement, section headings, bordered blocks, key caps and
 * padding. The cases are mainly arithmetic on rectangles and columns, and one test draws several
 * pieces into a buffer for a stored snapshot.
 */
#include "tui/draw/palette.hpp"

#include <gtest/gtest.h>

#include "tui/snapshot_support.hpp"

namespace tessild::tui::draw {
namespace {

using term::Rect;

TEST(DrawStyle, PopupAreaCentresAndKeepsAMargin) {
  // A margin of one is kept, so 40 columns allow 38. Spare space is halved, rounding down, and
  // added to the screen's own origin: 4 + (81 - 10) / 2 = 39.
  struct PopupCase {
    Rect screen;
    std::uint16_t w, h;
    Rect want;
  } cases[] = {
      {{0, 0, 80, 24}, 62, 17, {9, 3, 62, 17}},
      {{0, 0, 40, 24}, 62, 12, {1, 6, 38, 12}},  // narrower than the popup
      {{0, 0, 20, 5}, 66, 10, {1, 1, 18, 3}},
      {{0, 0, 2, 1}, 10, 10, {1, 0, 0, 0}},  // nothing left: never below zero
      {{4, 2, 81, 25}, 10, 5, {39, 12, 10, 5}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(popup_area(c.screen, c.w, c.h), c.want) << c.screen.width << "x" << c.screen.height;
}

TEST(DrawStyle, SectionHeadingEndsAtTheWidth) {
  // 7 columns of title and 16 of subtitle with its blanks make 23, leaving a rule of 17.
  auto line = section_heading("Machine", "set on the web", 40);
  EXPECT_EQ(line.width(), 40u);
  ASSERT_EQ(line.spans.size(), 3u);
  EXPECT_EQ(line.spans[1].content, " set on the web ");
  // No rule when the title and subtitle fill the width already.
  EXPECT_EQ(section_heading("Machine", "set on the web", 23).spans.size(), 2u);
  EXPECT_EQ(section_heading("Machine", "set on the web", 5).spans.size(), 2u);
  // The rule is counted in characters, not bytes.
  EXPECT_EQ(section_heading("Trövik", "é", 12).width(), 12u);
}

TEST(DrawStyle, BlocksAndKeyCapsDrawInThePalette) {
  term::Buffer buf(Rect{0, 0, 30, 9});
  auto panel = titled_block("Harness");
  panel.render(Rect{0, 0, 30, 3}, buf);
  EXPECT_EQ(panel.inner(Rect{0, 0, 30, 3}), (Rect{2, 1, 26, 1}));
  term::draw_line(buf, term::Line{key_cap("esc"), term::Span(" keep")}, 2, 1, 26);
  // A popup pads rows as well as columns: 6 rows less 2 borders and 2 blank rows leave 2.
  Rect inner = draw_popup(buf, Rect{0, 3, 30, 6}, "Remove harness", palette::kError);
  EXPECT_EQ(inner, (Rect{2, 5, 26, 2}));
  term::draw_line(buf, term::Line{key_cap("y", palette::kError)}, inner.x, inner.y, inner.width);
  EXPECT_SNAPSHOT("draw/style_blocks", buf);
}

TEST(DrawStyle, PadRightCountsColumns) {
  EXPECT_EQ(pad_right("Name", 8), "Name    ");
  // Two characters, six bytes, four columns: only counting columns gives two blanks.
  EXPECT_EQ(pad_right("工作", 6), "工作  ");
  EXPECT_EQ(pad_right("Permission bypass", 16), "Permission bypass");
}

}  // namespace
}  // namespace tessild::tui::draw
