/*
 * Checks the renderer by its effect: the bytes it writes are fed to a terminal emulator, whose
 * cells must equal those expected from the drawn buffer. Some tests drive a Renderer and an
 * Emulator by hand; others draw through a VirtualTerminal, which gives access to the buffer, the
 * emulator and the last output. A frame's bytes build on what the frames before it left on the
 * screen, so the emulator must be fed every output in order. The colour and SGR tests call their
 * functions directly, with no screen at all.
 */
#include "tui/term/render.hpp"

#include <random>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "support/term/emulator.hpp"
#include "support/term/virtual_terminal.hpp"
#include "tui/term/widgets.hpp"

namespace tessild::tui::term {
namespace {

// The order matters: PaletteInEachColourMode pairs its expected codes with these entries by index.
// random_buffer picks among exactly ten, so its pick(10) calls must follow a change of length.
const Rgb kPalette[] = {rgb(0xF97316), rgb(0x180D05), rgb(0xFFF8F0), rgb(0x15110E), rgb(0x211A14),
                        rgb(0x806A55), rgb(0xC7B9AB), rgb(0x4ADE80), rgb(0xFFB224), rgb(0xFF6B6B)};

// Makes up to 11 random writes or resets on one buffer, so that later ones can cut into earlier
// ones, wide characters included. It advances rng: two calls in a row go on with the same random
// sequence, and a fixed seed repeats the run.
Buffer random_buffer(std::mt19937& rng, std::uint16_t w, std::uint16_t h) {
  static const char* pieces[] = {"a",    "bc",   " ",    "中",   "文字", "e\u0301",
                                 "\x1b", "\x07", "\xff", "\x7f", "xyz",  "é"};
  // Gives 0 to n - 1. n must not be 0, as the unsigned n - 1 would wrap to the largest value.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  Buffer buf(Rect{0, 0, w, h});
  for (int i = 0, n = static_cast<int>(pick(12)); i < n; ++i) {
    Style s;
    if (pick(3)) s = s.fg(kPalette[pick(10)]);
    if (pick(3)) s = s.bg(kPalette[pick(10)]);
    s = s.with(static_cast<std::uint8_t>(pick(8)));
    std::string text;
    for (int k = 0, m = static_cast<int>(pick(6)); k < m; ++k)
      text += pieces[pick(std::size(pieces))];
    auto x = static_cast<std::uint16_t>(pick(w));
    auto y = static_cast<std::uint16_t>(pick(h));
    // One step in four resets cells instead of writing. The width is chosen apart from x, so it
    // may run past the right edge: x 11 with width 12 in a 12-column buffer asks for columns 11 to
    // 22.
    if (pick(4) == 0)
      buf.reset(Rect{x, y, static_cast<std::uint16_t>(pick(w) + 1), 1});
    else
      buf.set_string(x, y, text, s, static_cast<std::uint16_t>(pick(w) + 1));
  }
  return buf;
}

TEST(Renderer, DiffTurnsTheOldScreenIntoTheNewBuffer) {
  std::mt19937 rng(7);
  for (ColorMode mode : {ColorMode::TrueColor, ColorMode::Indexed256, ColorMode::Basic8}) {
    for (int round = 0; round < 150; ++round) {
      // A fresh pair each round, so a is drawn as a first frame and b as the difference from it.
      // Checking the cells after a keeps a bad first frame from passing for a bad diff.
      Renderer renderer(mode);
      Emulator emu(12, 4);
      Buffer a = random_buffer(rng, 12, 4), b = random_buffer(rng, 12, 4);
      emu.feed(renderer.render(a, std::nullopt));
      ASSERT_EQ(emu.cells(), Emulator::expected(a, mode)) << round;
      std::string diff = renderer.render(b, std::nullopt);
      emu.feed(diff);
      ASSERT_EQ(emu.cells(), Emulator::expected(b, mode)) << "round " << round << " " << emu.text();
      ASSERT_TRUE(emu.faults().empty()) << emu.faults().front();
    }
  }
}

TEST(Renderer, PeerTextIsDrawnNotObeyed) {
  VirtualTerminal vt(30, 2);
  ASSERT_TRUE(vt.draw([](Frame& f) {
    // The second literal is split after \x9b because a hex escape takes in every hex digit that
    // follows: joined, the 1 would become part of the escape.
    f.render(Paragraph{.text = {Line("\x1b]52;c;QUJD\x07"), Line("\x1b[2J\x9b"
                                                                 "1m")}},
             f.area());
  }));
  EXPECT_TRUE(vt.emulator().faults().empty());
  EXPECT_EQ(vt.emulator().text(), "␛]52;c;QUJD␇\n␛[2J\uFFFD1m\n");
  // The only control byte written is ESC, and only to start our own sequences.
  for (char c : vt.last_output())
    if (static_cast<unsigned char>(c) < 0x20) {
      EXPECT_EQ(c, '\x1b');
    }
}

// Each class of text whose width terminals may count apart, between two
// marks, drawn over an earlier frame and then over by a later one: the
// emulator (which faults on any character whose width terminals disagree
// on) must hold exactly the cells the panel counted, with no stale cell.
TEST(Renderer, EveryWidthClassTakesTheCellsItIsCounted) {
  // columns also places the marks: "[" is in column 0 and the text starts in column 1, so "]"
  // belongs in 1 + columns and "|" in 2 + columns. For the CJK case, 4 columns wide, that is 5 and
  // 6.
  struct Case {
    const char* name;
    const char* text;
    std::size_t columns;
  } cases[] = {
      {"ZWJ sequence", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 6},
      {"ZWJ between narrow letters", "a\u200Db", 2},
      {"flag", "\U0001F1FA\U0001F1F8", 2},
      {"lone regional indicator", "\U0001F1FA", 1},
      {"keycap", "1\uFE0F\u20E3", 1},
      {"skin-tone modifier", "\U0001F44D\U0001F3FD", 2},
      {"modifier alone", "\U0001F3FD", 0},
      {"VS16 on a narrow base", "\u2764\uFE0F", 1},
      {"VS15 on a wide base", "\u231A\uFE0E", 2},
      {"combining marks", "e\u0301\u0323", 1},
      {"CJK", "\u4E2D\u6587", 4},
      {"East-Asian ambiguous", "\u03B1\u2460\u2026", 3},
      {"zero-width space", "a\u200Bb", 2},
      {"emoji presentation", "\U0001F600", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display_width(c.text), c.columns);
    VirtualTerminal vt(20, 2);
    // The inner lambda copies text, because it is called after row has returned and its parameter
    // is gone.
    auto row = [](std::string text) {
      return [text](Frame& f) {
        f.render(Paragraph{.text = {Line({Span("["), Span(text), Span("]|")})}}, f.area());
      };
    };
    // Sixteen characters reach further right than any of the cases, so a cell the next frame fails
    // to overwrite shows up as a leftover digit or letter.
    ASSERT_TRUE(vt.draw(row("0123456789abcdef")));
    ASSERT_TRUE(vt.draw(row(c.text)));
    EXPECT_EQ(vt.buffer().at(static_cast<std::uint16_t>(1 + c.columns), 0).symbol(), "]");
    EXPECT_EQ(vt.emulator().cells(), Emulator::expected(vt.buffer(), ColorMode::TrueColor))
        << vt.emulator().text();
    EXPECT_EQ(vt.emulator().at(static_cast<std::uint16_t>(2 + c.columns), 0).symbol, "|");
    ASSERT_TRUE(vt.draw(row("xy")));
    EXPECT_EQ(vt.emulator().text(), "[xy]|\n\n");
    EXPECT_TRUE(vt.emulator().faults().empty()) << vt.emulator().faults().front();
  }
}

// A bidi control from outside would let a terminal that reorders by it
// show "invoice\u202Egpj.exe" as "invoiceexe.jpg" and move the row's
// border: none reaches the terminal, the text around it stays in its
// cells, and the text itself keeps it.
TEST(Renderer, BidiControlsAreLeftOutOfWhatIsDrawn) {
  for (char32_t c : {U'\u061C', U'\u200E', U'\u200F', U'\u202A', U'\u202B', U'\u202C', U'\u202D',
                     U'\u202E', U'\u2066', U'\u2067', U'\u2068', U'\u2069'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    std::string control;
    text::append_utf8(control, c);
    const std::string name = "invoice" + control + "gpj.exe";
    // 7 columns for "invoice" and 7 for "gpj.exe"; the control counts as none. Were it counted,
    // the closing border would be placed one column too far.
    EXPECT_EQ(display_width(name), 14u);
    VirtualTerminal vt(20, 1);
    // The control is put both at the start of the span and inside the name, so dropping it in only
    // one of the two places fails.
    ASSERT_TRUE(vt.draw([&](Frame& f) {
      f.render(Paragraph{.text = {Line({Span("["), Span(control + name), Span("]|")})}}, f.area());
    }));
    EXPECT_EQ(vt.last_output().find(control), std::string::npos);
    EXPECT_EQ(vt.emulator().text(), "[invoicegpj.exe]|\n");
    EXPECT_TRUE(vt.emulator().faults().empty()) << vt.emulator().faults().front();
  }
}

TEST(Renderer, AttributesLeftOnBeforeTheFirstFrameAreReset) {
  Emulator emu(6, 2);
  emu.feed("\x1b[1;4;41m");  // left on by what ran before us
  Renderer renderer;
  Buffer buf(Rect{0, 0, 6, 2});
  buf.set_string(1, 0, "ab", Style{}.fg(kPalette[0]), 2);
  emu.feed(renderer.render(buf, std::nullopt));
  // The cells around "ab" count as much as the text: they must have lost the background and
  // attributes that were on before the frame.
  EXPECT_EQ(emu.cells(), Emulator::expected(buf, ColorMode::TrueColor)) << emu.text();
}

// Styles the whole area, then puts one bold marker at column 5, row 3, so the area must be at
// least 6 by 4. Two frames with different markers differ in that single cell.
void fill(Frame& f, const char* marker) {
  f.buffer().set_style(f.area(), Style{}.fg(kPalette[2]).bg(kPalette[3]));
  f.buffer().set_string(5, 3, marker, Style{}.fg(kPalette[0]).bold(), 1);
}

TEST(Renderer, WritesOnlyWhatChanged) {
  std::size_t one_cell[2];
  int i = 0;
  for (auto [w, h] : {std::pair<std::uint16_t, std::uint16_t>{80, 24}, {200, 60}}) {
    VirtualTerminal vt(w, h);
    ASSERT_TRUE(vt.draw([](Frame& f) { fill(f, "a"); }));
    ASSERT_TRUE(vt.draw([](Frame& f) { fill(f, "a"); }));
    EXPECT_EQ(vt.last_output(), "") << "unchanged frame";
    ASSERT_TRUE(vt.draw([](Frame& f) { fill(f, "b"); }));
    one_cell[i++] = vt.last_output().size();
    // A full redraw would have to write 1920 cells on the 80 by 24 screen alone, far beyond this
    // bound.
    EXPECT_LE(vt.last_output().size(), 40u) << vt.last_output();
    EXPECT_EQ(vt.emulator().at(5, 3).symbol, "b");
  }
  // The marker sits at the same position on both screens, so the cost of changing it must not
  // depend on the screen's size.
  EXPECT_EQ(one_cell[0], one_cell[1]);
}

TEST(Renderer, ResizeClearsAndRedrawsAll) {
  VirtualTerminal vt(10, 3);
  auto draw = [](Frame& f) { f.render(Paragraph{.text = {Line("abc"), Line("def")}}, f.area()); };
  ASSERT_TRUE(vt.draw(draw));
  vt.resize(12, 4);
  ASSERT_TRUE(vt.draw(draw));
  // The frame before was 10 by 3, so its cells are no base for a diff at 12 by 4: the screen has
  // to be cleared before anything is drawn, though the content is the same.
  EXPECT_TRUE(vt.last_output().starts_with("\x1b[2J")) << vt.last_output();
  EXPECT_EQ(vt.emulator().text(), "abc\ndef\n\n\n");
  EXPECT_EQ(vt.emulator().cells(), Emulator::expected(vt.buffer(), ColorMode::TrueColor));
}

TEST(Renderer, PaletteInEachColourMode) {
  struct Case {
    Rgb color;
    const char* truecolor;
    int indexed;
    int basic;
  } cases[] = {
      {kPalette[0], "38;2;249;115;22", 202, 1},  {kPalette[1], "38;2;24;13;5", 233, 0},
      {kPalette[2], "38;2;255;248;240", 231, 7}, {kPalette[3], "38;2;21;17;14", 233, 0},
      {kPalette[4], "38;2;33;26;20", 234, 0},    {kPalette[5], "38;2;128;106;85", 95, 7},
      {kPalette[6], "38;2;199;185;171", 181, 7}, {kPalette[7], "38;2;74;222;128", 78, 2},
      {kPalette[8], "38;2;255;178;36", 214, 3},  {kPalette[9], "38;2;255;107;107", 203, 1},
  };
  for (const auto& c : cases) {
    std::string sgr;
    append_sgr(sgr, {}, term_style(Style{}.fg(c.color), ColorMode::TrueColor));
    EXPECT_EQ(sgr, std::string("\x1b[") + c.truecolor + "m");
    // The first entry shows how close calls fall: its green, 115, is 20 away from both 95 and 135
    // in the 256-colour cube, and the expected 202 (255, 95, 0) takes the lower; 208 would be the
    // higher.
    EXPECT_EQ(nearest_256(c.color), c.indexed) << c.truecolor;
    EXPECT_EQ(nearest_8(c.color), c.basic) << c.truecolor;
    // append_sgr adds to the string, so the sequence checked above has to go first.
    sgr.clear();
    append_sgr(sgr, {}, term_style(Style{}.fg(c.color).bg(c.color), ColorMode::Basic8));
    EXPECT_EQ(sgr, fmt::format("\x1b[{};{}m", 30 + c.basic, 40 + c.basic));
  }
}

TEST(Renderer, SgrSaysOnlyWhatDiffers) {
  std::string out;
  auto bold_red = term_style(Style{}.fg(rgb(0xFF0000)).bold(), ColorMode::TrueColor);
  append_sgr(out, bold_red, bold_red);
  EXPECT_EQ(out, "");
  append_sgr(out, bold_red, term_style(Style{}.fg(rgb(0xFF0000)).italic(), ColorMode::TrueColor));
  // 22 ends bold and 3 starts italic; the red is the same in both styles and is not sent again.
  EXPECT_EQ(out, "\x1b[22;3m");
  out.clear();
  append_sgr(out, bold_red, {});
  // Going back to the default style undoes just what was set: 22 for bold, 39 for the foreground,
  // with no full reset.
  EXPECT_EQ(out, "\x1b[22;39m");
}

TEST(Renderer, CursorShowsOnlyInFramesThatPlaceIt) {
  VirtualTerminal vt(10, 3);
  EXPECT_FALSE(vt.emulator().cursor_visible());
  ASSERT_TRUE(vt.draw([](Frame& f) { f.set_cursor(3, 1); }));
  EXPECT_TRUE(vt.emulator().cursor_visible());
  EXPECT_EQ(vt.emulator().cursor(), (Position{3, 1}));
  ASSERT_TRUE(vt.draw([](Frame& f) { f.set_cursor(3, 1); }));
  EXPECT_EQ(vt.last_output(), "");
  // Writing "x" at the top left moves the terminal's own cursor, so it must be sent back to (3, 1)
  // although the frame asks for the same place as before.
  ASSERT_TRUE(vt.draw([](Frame& f) {
    f.buffer().set_string(0, 0, "x", {}, 1);
    f.set_cursor(3, 1);
  }));
  EXPECT_EQ(vt.emulator().cursor(), (Position{3, 1})) << "back in place after drawing";
  ASSERT_TRUE(vt.draw([](Frame& f) { f.buffer().set_string(0, 0, "x", {}, 1); }));
  EXPECT_FALSE(vt.emulator().cursor_visible());
  // The "x" is already on the screen, so hiding the cursor is all that is left to write.
  EXPECT_EQ(vt.last_output(), "\x1b[?25l");
}

}  // namespace
}  // namespace tessild::tui::term
