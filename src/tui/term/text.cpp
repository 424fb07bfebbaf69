/*
 * Measures styled lines and draws them into a row of cells. A line is first turned into glyphs
 * with their column widths, and clipping, scrolling and alignment then count columns, not bytes.
 */
#include "tui/term/text.hpp"

namespace tessild::tui::term {

std::size_t Line::width() const {
  std::size_t w = 0;
  for (const auto& g : glyphs()) w += g.width;
  return w;
}

std::vector<Glyph> Line::glyphs(std::size_t max_columns) const {
  std::vector<Glyph> out;
  std::size_t columns = 0;
  for (const auto& span : spans) {
    // A wide glyph that starts in the last column can take the count one past the limit; testing
    // with >= keeps the subtraction below from wrapping.
    if (columns >= max_columns) {
      // Zero-width marks at the start of the next span still join the last glyph.
      append_glyphs(span.content, span.style, out, 0);
      continue;
    }
    columns += append_glyphs(span.content, span.style, out, max_columns - columns);
  }
  return out;
}

std::uint16_t draw_glyphs(Buffer& buf, const std::vector<Glyph>& glyphs, std::uint16_t x,
                          std::uint16_t y, std::uint16_t width, std::size_t skip) {
  const std::size_t end = std::size_t{x} + width;
  std::size_t col = 0;
  std::size_t at = x;
  for (const auto& g : glyphs) {
    std::size_t start = col;
    col += g.width;
    if (col <= skip) continue;
    // With skip 1, a wide glyph at column 0 ends at column 2 and is cut in half: a blank takes its
    // visible column and the next glyph follows directly.
    if (start < skip) {
      // The right half of a wide glyph shows at the left edge.
      buf.put(static_cast<std::uint16_t>(at), y, " ", 1, g.style);
      ++at;
      continue;
    }
    if (at >= end) break;
    if (at + g.width > end) {
      buf.put(static_cast<std::uint16_t>(at), y, " ", 1, g.style);
      ++at;
      break;
    }
    buf.put(static_cast<std::uint16_t>(at), y, g.text, g.width, g.style);
    at += g.width;
  }
  return static_cast<std::uint16_t>(at - x);
}

void draw_line(Buffer& buf, const Line& line, std::uint16_t x, std::uint16_t y, std::uint16_t width,
               Alignment alignment) {
  auto glyphs = line.glyphs(width);
  std::size_t w = 0;
  for (const auto& g : glyphs) w += g.width;
  std::size_t offset = 0;
  if (w < width) {
    switch (line.alignment.value_or(alignment)) {
      case Alignment::Left:
        break;
      case Alignment::Center:
        // An odd column goes to the right: 5 columns of text in 10 start at offset 2 and leave 3
        // behind them.
        offset = (width - w) / 2;
        break;
      case Alignment::Right:
        offset = width - w;
        break;
    }
  }
  draw_glyphs(buf, glyphs, static_cast<std::uint16_t>(x + offset), y,
              static_cast<std::uint16_t>(width - offset));
}

}  // namespace tessild::tui::term
