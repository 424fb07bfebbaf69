/*
 * Draws blocks, paragraphs, tabs, lists and tables into a cell buffer. The widgets that can have a
 * block clip their rectangle to the buffer, draw the block, and fill only the area it leaves,
 * stopping early when that is empty. Block::inner and Block::render must agree on the rows and
 * columns that borders and titles take, or content would overwrite them. Wrapping works on glyphs
 * and not on bytes, so wide characters count with their real width.
 */
#include "tui/term/widgets.hpp"

#include <algorithm>

namespace tessild::tui::term {
namespace {

struct BorderSet {
  const char *top_left, *top_right, *bottom_left, *bottom_right, *vertical, *horizontal;
};

BorderSet border_set(BorderType type) {
  switch (type) {
    case BorderType::Rounded:
      return {"╭", "╮", "╰", "╯", "│", "─"};
    case BorderType::Double:
      return {"╔", "╗", "╚", "╝", "║", "═"};
    case BorderType::Plain:
    case BorderType::None:
      break;
  }
  return {"┌", "┐", "└", "┘", "│", "─"};
}

// Stops at 0 instead of wrapping, since in a small area borders, padding and gaps can add up to
// more than its size.
std::uint16_t sub(std::uint16_t a, std::uint32_t b) {
  return static_cast<std::uint16_t>(a > b ? a - b : 0);
}

// The area inside an optional block, after drawing the block.
Rect draw_block(const std::optional<Block>& block, const Rect& area, Buffer& buf) {
  if (!block) return area;
  block->render(area, buf);
  return block->inner(area);
}

bool is_blank(const Glyph& g) {
  return g.text == " ";
}

// Rows of a line wrapped at `width` columns.
std::vector<std::vector<Glyph>> wrap_line(std::vector<Glyph> glyphs, std::uint16_t width) {
  std::vector<std::vector<Glyph>> rows;
  std::vector<Glyph> row;
  std::size_t row_width = 0;
  constexpr std::size_t kNone = SIZE_MAX;
  std::size_t last_break = kNone;  // first blank of the last run of blanks after text
  bool text_seen = false, in_blanks = false;
  bool drop_blanks = false;  // blanks where a row broke are not carried on
  auto start_row = [&](std::vector<Glyph> rest) {
    rows.push_back(std::move(row));
    row = std::move(rest);
    row_width = 0;
    for (const auto& g : row) row_width += g.width;
    last_break = kNone;
    text_seen = !row.empty();
    in_blanks = false;
  };
  // "ab cd" at width 4: the blank sets last_break to 2, and d no longer fits behind "ab c". The
  // row is cut to "ab", c moves to the next row and d joins it there.
  for (auto& g : glyphs) {
    bool blank = is_blank(g);
    if (drop_blanks && blank) continue;
    drop_blanks = false;
    if (row_width + g.width > width) {
      if (blank) {
        // A blank that does not fit ends the row and is dropped with the blanks after it: "ab  cd"
        // at width 2 gives "ab" and "cd".
        start_row({});
        drop_blanks = true;
        continue;
      }
      if (last_break != kNone) {
        std::size_t word = last_break;
        while (word < row.size() && is_blank(row[word])) ++word;
        // The unfinished word has to be moved out before the row is cut at its blanks, which
        // destroys what follows them.
        std::vector<Glyph> rest(std::make_move_iterator(row.begin() + word),
                                std::make_move_iterator(row.end()));
        row.resize(last_break);
        start_row(std::move(rest));
      } else {
        start_row({});
      }
      // What is left of a word longer than the row breaks inside it.
      if (row_width + g.width > width && !row.empty()) start_row({});
    }
    row.push_back(std::move(g));
    row_width += row.back().width;
    if (blank) {
      // Blanks before any text are no place to break, as that would leave an empty row: "  abcd"
      // at width 4 becomes "  ab" and "cd".
      if (!in_blanks && text_seen) last_break = row.size() - 1;
      in_blanks = true;
    } else {
      in_blanks = false;
      text_seen = true;
    }
  }
  // An empty line still takes one row, while blanks dropped at the end of a line add none.
  if (!row.empty() || rows.empty()) rows.push_back(std::move(row));
  return rows;
}

}  // namespace

Rect Block::inner(const Rect& area) const {
  std::uint16_t border = borders == BorderType::None ? 0 : 1;
  std::uint16_t top = border;
  // Without a border a title still takes a row, which the content has to keep clear of.
  if (!border && title) top = 1;
  std::uint16_t bottom = border;
  if (!border && bottom_title) bottom = 1;
  std::uint32_t left = border + padding.left, right = border + padding.right;
  std::uint32_t up = top + padding.top, down = bottom + padding.bottom;
  Rect r;
  // The origin moves no further than the far edge. With a border and a padding of 1 on each side,
  // left and right are 2, so a width of 10 leaves 6 and a width of 3 leaves 0.
  r.x = static_cast<std::uint16_t>(area.x + std::min<std::uint32_t>(left, area.width));
  r.y = static_cast<std::uint16_t>(area.y + std::min<std::uint32_t>(up, area.height));
  r.width = sub(area.width, left + right);
  r.height = sub(area.height, up + down);
  return r;
}

void Block::render(const Rect& rect, Buffer& buf) const {
  Rect area = rect.intersection(buf.area());
  if (area.empty()) return;
  buf.set_style(area, style);
  std::uint16_t title_x = area.x, title_width = area.width;
  if (borders != BorderType::None) {
    auto set = border_set(borders);
    std::uint16_t right = static_cast<std::uint16_t>(area.right() - 1);
    std::uint16_t bottom = static_cast<std::uint16_t>(area.bottom() - 1);
    for (std::uint16_t x = area.x; x <= right; ++x) {
      buf.put(x, area.y, set.horizontal, 1, border_style);
      buf.put(x, bottom, set.horizontal, 1, border_style);
    }
    for (std::uint16_t y = area.y; y <= bottom; ++y) {
      buf.put(area.x, y, set.vertical, 1, border_style);
      buf.put(right, y, set.vertical, 1, border_style);
    }
    // The corners go last, over the ends of the lines just drawn.
    buf.put(area.x, area.y, set.top_left, 1, border_style);
    buf.put(right, area.y, set.top_right, 1, border_style);
    buf.put(area.x, bottom, set.bottom_left, 1, border_style);
    buf.put(right, bottom, set.bottom_right, 1, border_style);
    title_x = static_cast<std::uint16_t>(area.x + 1);
    title_width = sub(area.width, 2);
  }
  // Drawn after the border, whose row the titles partly replace between the corners. They are set
  // left whatever alignment the line carries.
  if (title) draw_line(buf, title->aligned(Alignment::Left), title_x, area.y, title_width);
  if (bottom_title)
    draw_line(buf, bottom_title->aligned(Alignment::Left), title_x,
              static_cast<std::uint16_t>(area.bottom() - 1), title_width);
}

void Paragraph::render(const Rect& rect, Buffer& buf) const {
  Rect area = draw_block(block, rect.intersection(buf.area()), buf);
  if (area.empty()) return;
  buf.set_style(area, style);
  std::uint16_t y = area.y;
  auto draw_row = [&](const std::vector<Glyph>& glyphs, Alignment align) {
    std::size_t w = 0;
    for (const auto& g : glyphs) w += g.width;
    // Columns scrolled off are taken away before aligning: 30 columns scrolled by 25 in an area of
    // 20 count as 5, so a right-aligned row starts at offset 15.
    w = w > scroll_x ? w - scroll_x : 0;
    std::size_t offset = 0;
    if (w < area.width && align == Alignment::Center) offset = (area.width - w) / 2;
    if (w < area.width && align == Alignment::Right) offset = area.width - w;
    draw_glyphs(buf, glyphs, static_cast<std::uint16_t>(area.x + offset), y,
                static_cast<std::uint16_t>(area.width - offset), scroll_x);
    ++y;
  };
  for (const auto& line : text) {
    if (y >= area.bottom()) break;
    Alignment align = line.alignment.value_or(alignment);
    if (!wrap) {
      // Glyphs past the right edge are not needed, but those scrolled off on the left are, because
      // draw_glyphs counts through them to find where to start.
      draw_row(line.glyphs(std::size_t{scroll_x} + area.width), align);
      continue;
    }
    for (const auto& row : wrap_line(line.glyphs(), area.width)) {
      // One wrapped line can give more rows than the area has left, so the bottom is tested here
      // as well.
      if (y >= area.bottom()) break;
      draw_row(row, align);
    }
  }
}

void Tabs::render(const Rect& rect, Buffer& buf) const {
  Rect area = draw_block(block, rect.intersection(buf.area()), buf);
  if (area.empty()) return;
  buf.set_style(area, style);
  std::uint16_t x = area.x;
  const std::uint16_t end = area.right();
  auto left = [&] { return static_cast<std::uint16_t>(end - x); };
  for (std::size_t i = 0; i < titles.size() && x < end; ++i) {
    x = static_cast<std::uint16_t>(x + buf.set_string(x, area.y, padding_left, {}, left()));
    if (x >= end) break;
    std::uint16_t start = x;
    x = static_cast<std::uint16_t>(x + draw_glyphs(buf, titles[i].glyphs(), x, area.y, left()));
    // x - start is what was really drawn, so a title cut at the right edge is highlighted as far
    // as it shows, without the padding on either side.
    if (i == selected)
      buf.set_style({start, area.y, static_cast<std::uint16_t>(x - start), 1}, highlight_style);
    if (x >= end) break;
    x = static_cast<std::uint16_t>(x + buf.set_string(x, area.y, padding_right, {}, left()));
    if (x >= end || i + 1 == titles.size()) break;
    x = static_cast<std::uint16_t>(
        x + buf.set_string(x, area.y, divider.content, divider.style, left()));
  }
}

void List::render(const Rect& rect, Buffer& buf) const {
  Rect area = draw_block(block, rect.intersection(buf.area()), buf);
  if (area.empty()) return;
  buf.set_style(area, style);
  std::uint16_t y = area.y;
  for (const auto& item : items) {
    if (y >= area.bottom()) break;
    draw_line(buf, item, area.x, y++, area.width);
  }
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> Table::columns(std::uint16_t width) const {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
  // This also keeps widths.size() - 1 below from wrapping.
  if (widths.empty()) return out;
  std::uint32_t spacing = std::uint32_t{column_spacing} * (widths.size() - 1);
  auto sizes = solve_sizes(sub(width, spacing), widths);
  std::uint32_t x = 0;
  for (auto s : sizes) {
    // Should the sizes add up to more than the width, columns starting past it are dropped and one
    // reaching over it is cut. Sizes 5, 5 and 8 with a spacing of 1 start at 0, 6 and 12 and fill
    // a width of 20.
    if (x >= width) break;
    out.emplace_back(static_cast<std::uint16_t>(x),
                     static_cast<std::uint16_t>(std::min<std::uint32_t>(s, width - x)));
    x += s + column_spacing;
  }
  return out;
}

void Table::render(const Rect& rect, Buffer& buf) const {
  Rect area = draw_block(block, rect.intersection(buf.area()), buf);
  if (area.empty()) return;
  buf.set_style(area, style);
  auto cols = columns(area.width);
  std::uint16_t y = area.y;
  auto draw_row = [&](const Row& row) {
    // The row's style covers the full width, the gaps between columns included, so it is set
    // before the cells are drawn.
    buf.set_style({area.x, y, area.width, 1}, row.style);
    for (std::size_t c = 0; c < cols.size() && c < row.cells.size(); ++c)
      draw_line(buf, row.cells[c], static_cast<std::uint16_t>(area.x + cols[c].first), y,
                cols[c].second);
    ++y;
  };
  if (header && y < area.bottom()) draw_row(*header);
  for (const auto& row : rows) {
    if (y >= area.bottom()) break;
    draw_row(row);
  }
}

}  // namespace tessild::tui::term
