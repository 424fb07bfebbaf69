// Styled text: spans make lines, lines make a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tui/term/buffer.hpp"
#include "tui/term/style.hpp"

namespace tessild::tui::term {

// A run of text in one style; a colour it leaves out is that of the area it
// is drawn in.
struct Span {
  std::string content;
  Style style;

  Span(std::string c, Style s = {}) : content(std::move(c)), style(s) {}
  Span(const char* c, Style s = {}) : content(c), style(s) {}
};

enum class Alignment : std::uint8_t { Left, Center, Right };

struct Line {
  std::vector<Span> spans;
  // Overrides the alignment of the widget that draws the line.
  std::optional<Alignment> alignment;

  Line() = default;
  Line(std::string text, Style style = {}) { spans.emplace_back(std::move(text), style); }
  Line(const char* text, Style style = {}) { spans.emplace_back(text, style); }
  Line(Span span) { spans.push_back(std::move(span)); }
  Line(std::vector<Span> s) : spans(std::move(s)) {}
  Line(std::initializer_list<Span> s) : spans(s) {}

  Line aligned(Alignment a) const {
    Line l = *this;
    l.alignment = a;
    return l;
  }
  // Columns the line takes when drawn.
  std::size_t width() const;
  // The glyphs of the line; with a limit, only those that start before that
  // column, so a long line costs what shows of it.
  std::vector<Glyph> glyphs(std::size_t max_columns = SIZE_MAX) const;
};

using Text = std::vector<Line>;

// Draws glyphs on row y from x within `width` columns, leaving out the
// first `skip` columns; a wide glyph cut by either edge is drawn as a blank.
// Returns the columns drawn.
std::uint16_t draw_glyphs(Buffer& buf, const std::vector<Glyph>& glyphs, std::uint16_t x,
                          std::uint16_t y, std::uint16_t width, std::size_t skip = 0);

// Draws a line aligned in the row [x, x + width) of y.
void draw_line(Buffer& buf, const Line& line, std::uint16_t x, std::uint16_t y, std::uint16_t width,
               Alignment alignment = Alignment::Left);

}  // namespace tessild::tui::term
