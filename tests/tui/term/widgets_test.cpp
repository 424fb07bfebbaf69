/*
 * Draws terminal widgets into small in-memory buffers and compares the cells with snapshots, so no
 * terminal is needed. Many of the areas are too small on purpose, to show how titles, lines, rows
 * and wide characters are cut. Where an exact rectangle or cell matters it is checked directly as
 * well. The block, list and table tests share the frame that panel() builds.
 */
#include "tui/term/widgets.hpp"

#include <gtest/gtest.h>

#include "tui/snapshot_support.hpp"

namespace tessild::tui::term {
namespace {

const Rgb kAccent = rgb(0xF97316), kText = rgb(0xFFF8F0), kPanel = rgb(0x211A14),
          kBorder = rgb(0x806A55), kMuted = rgb(0xC7B9AB), kScreen = rgb(0x15110E);

// Border and padding take two columns on each side, and the border one row above and below, so the
// inside is 4 columns and 2 rows smaller than the area.
Block panel(std::string title) {
  return Block{.borders = BorderType::Rounded,
               .border_style = Style{}.fg(kBorder),
               .style = Style{}.fg(kText).bg(kPanel),
               .title = Line(" " + title + " ", Style{}.fg(kAccent).bold()),
               .padding = Padding::horizontal(1)};
}

TEST(Widgets, BlockTitlesAreCutAtTheBorder) {
  Buffer buf(Rect{0, 0, 14, 4});
  Block block = panel("A title longer than its block");
  block.bottom_title = Line(" bottom also too long ", Style{}.fg(kMuted));
  block.render(buf.area(), buf);
  // 14 by 4 keeps 14 - 4 = 10 columns and 4 - 2 = 2 rows. The popup below pads all four sides, so
  // its 8 by 5 leaves only 4 by 1.
  EXPECT_EQ(block.inner(buf.area()), (Rect{2, 1, 10, 2}));
  Block popup{.borders = BorderType::Double, .title = Line("Pair"), .padding = Padding::uniform(1)};
  Buffer small(Rect{0, 0, 8, 5});
  popup.render(small.area(), small);
  EXPECT_EQ(popup.inner(small.area()), (Rect{2, 2, 4, 1}));
  EXPECT_SNAPSHOT("block_titles", buf);
  EXPECT_SNAPSHOT("block_double", small);
}

TEST(Widgets, ParagraphWrapsKeepingLeadingBlanks) {
  Buffer buf(Rect{0, 0, 12, 7});
  Paragraph p{.text = {Line("  indented words wrap here"),
                       Line{Span("Press "), Span("p", Style{}.fg(kAccent).bold()),
                            Span(" to pair it with https://example.test/app", Style{}.fg(kMuted))}},
              .wrap = true};
  p.render(buf.area(), buf);
  EXPECT_SNAPSHOT("paragraph_wrap", buf);
}

TEST(Widgets, ParagraphAlignsCutsAndScrolls) {
  Buffer buf(Rect{0, 0, 10, 5});
  Paragraph p{.text = {Line("left"), Line("center").aligned(Alignment::Center),
                       Line("right").aligned(Alignment::Right), Line("a line cut at the edge"),
                       Line("中文字")},
              .style = Style{}.fg(kText).bg(kScreen)};
  p.render(buf.area(), buf);
  Buffer scrolled(Rect{0, 0, 4, 1});
  // Each of these characters is two cells wide, so a scroll of one column starts in the middle of
  // the first.
  Paragraph{.text = {Line("中文字")}, .scroll_x = 1}.render(scrolled.area(), scrolled);
  EXPECT_SNAPSHOT("paragraph_align", buf);
  EXPECT_SNAPSHOT("paragraph_scroll_wide", scrolled);
}

TEST(Widgets, TabsHighlightOnlyTheSelectedTitle) {
  Buffer buf(Rect{0, 0, 50, 1});
  Tabs tabs{
      .titles = {Line(" 1 Overview "), Line(" 2 Sessions "), Line(" 3 Config "), Line(" 4 Logs ")},
      .selected = 1,
      .style = Style{}.fg(kMuted),
      .highlight_style = Style{}.fg(kAccent).bold()};
  tabs.render(buf.area(), buf);
  EXPECT_SNAPSHOT("tabs", buf);
}

TEST(Widgets, ListOneLinePerItem) {
  // The border takes two of the four rows, which leaves two for the three items.
  Buffer buf(Rect{0, 0, 30, 4});
  List list{.items = {Line{Span("@scout", Style{}.fg(kAccent).bold()), Span("  Scout")},
                      Line{Span("@reviewer", Style{}.fg(kAccent).bold()), Span("  Reviewer")},
                      Line("cut off below")},
            .block = panel("Bound agents (3)")};
  list.render(buf.area(), buf);
  EXPECT_SNAPSHOT("list", buf);
}

Table sessions_table() {
  using C = Constraint;
  auto row = [](const char* agent, const char* name, const char* status) {
    return Row{.cells = {Line("@" + std::string(agent), Style{}.fg(kAccent)), Line(name),
                         Line(status), Line("opus"),
                         Line("tessil|ops@example.test", Style{}.fg(kMuted)), Line("5m ago")}};
  };
  return Table{.rows = {row("scout", "Fix the flaky upload test", "event"),
                        row("a-very-long-handle", "Short", "disconnected")},
               .header = Row{.cells = {Line("Agent"), Line("Session"), Line("Status"),
                                       Line("Model"), Line("Owner"), Line("Updated")},
                             .style = Style{}.fg(kMuted).bold()},
               .widths = {C::length(14), C::min(18), C::length(14), C::length(12), C::min(16),
                          C::length(10)},
               .column_spacing = 2,
               .block = panel("Sessions (2)")};
}

TEST(Widgets, TableCutsCellsAtTheirColumns) {
  // Fixed and minimum widths add up to 84 and the five gaps to 10, so the columns want 94. Inside
  // the panel 80 leaves 76, which is too few; 200 leaves 196, so 102 columns are spare.
  for (std::uint16_t width : {80, 200}) {
    Buffer buf(Rect{0, 0, width, 5});
    sessions_table().render(buf.area(), buf);
    EXPECT_SNAPSHOT("table_" + std::to_string(width - 4), buf);
  }
}

TEST(Widgets, ClearBlanksAnAreaIncludingCutWideGlyphs) {
  Buffer buf(Rect{0, 0, 6, 1});
  buf.set_style(buf.area(), Style{}.bg(kScreen));
  buf.set_string(0, 0, "中文字", {}, 6);
  // The characters fill cells 0-1, 2-3 and 4-5. Clearing 1 and 2 cuts the first two, so their
  // other halves in 0 and 3 must become blank too. A cleared cell equals a fresh one, without the
  // background set above.
  Clear{}.render(Rect{1, 0, 2, 1}, buf);
  EXPECT_EQ(buf.at(0, 0).symbol(), " ");
  EXPECT_EQ(buf.at(1, 0), Cell{});
  EXPECT_EQ(buf.at(3, 0).symbol(), " ");
  EXPECT_EQ(buf.at(4, 0).symbol(), "字");
}

}  // namespace
}  // namespace tessild::tui::term
