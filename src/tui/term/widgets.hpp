// The widgets the screens are made of. Each draws itself into an area of a
// buffer; none keeps anything between frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/term/buffer.hpp"
#include "tui/term/layout.hpp"
#include "tui/term/text.hpp"

namespace tessild::tui::term {

enum class BorderType : std::uint8_t { None, Plain, Rounded, Double };

struct Padding {
  std::uint16_t left = 0, right = 0, top = 0, bottom = 0;
  static Padding horizontal(std::uint16_t n) { return {n, n, 0, 0}; }
  static Padding uniform(std::uint16_t n) { return {n, n, n, n}; }
};

// A frame around an area: borders on all four sides (or none), titles on
// the top and bottom borders at the left, cut before the corner.
struct Block {
  BorderType borders = BorderType::None;
  Style border_style;
  Style style;  // laid over the whole area
  std::optional<Line> title;
  std::optional<Line> bottom_title;
  Padding padding;

  // The area inside the borders and the padding.
  Rect inner(const Rect& area) const;
  void render(const Rect& area, Buffer& buf) const;
};

// Lines of text, cut at the right edge or wrapped at blanks (a line's
// leading blanks are kept; the blanks where it breaks are not).
struct Paragraph {
  Text text;
  Style style;
  std::optional<Block> block;
  bool wrap = false;
  Alignment alignment = Alignment::Left;
  std::uint16_t scroll_x = 0;  // columns left out at the start of each line

  void render(const Rect& area, Buffer& buf) const;
};

// One row of tab titles: padding, title, padding, divider, and so on; the
// highlight lies on the selected title only.
struct Tabs {
  std::vector<Line> titles;
  std::size_t selected = 0;
  Style style;
  Style highlight_style;
  Span divider = Span("│");
  std::string padding_left = " ";
  std::string padding_right = " ";
  std::optional<Block> block;

  void render(const Rect& area, Buffer& buf) const;
};

// One line per item, top down.
struct List {
  std::vector<Line> items;
  Style style;
  std::optional<Block> block;

  void render(const Rect& area, Buffer& buf) const;
};

struct Row {
  std::vector<Line> cells;
  Style style;
};

// Rows of cells in columns sized by the layout solver over the width left
// after the spacing between columns; a cell is cut at its column's width.
struct Table {
  std::vector<Row> rows;
  std::optional<Row> header;
  std::vector<Constraint> widths;
  std::uint16_t column_spacing = 1;
  Style style;
  std::optional<Block> block;

  // The columns' x offsets and widths within an area of `width` columns.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> columns(std::uint16_t width) const;
  void render(const Rect& area, Buffer& buf) const;
};

// Blanks an area, so that nothing below shows through what is drawn next.
struct Clear {
  void render(const Rect& area, Buffer& buf) const { buf.reset(area); }
};

}  // namespace tessild::tui::term
