/*
 * Turns text into cells of a grid, so that what is stored is drawable characters with known column
 * counts. Text passes through shown_char, which substitutes or omits characters, and append_glyphs
 * groups the results into glyphs. set_string builds such glyphs and hands each to put, which
 * writes the cells. Writes and resets keep one shared rule: a cell of width 2 is followed by an
 * empty cell of width 0.
 */
#include "tui/term/buffer.hpp"

#include "base/text.hpp"

namespace tessild::tui::term {

Shown shown_char(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return {c, 1};
  if (text::is_width_ambiguous(c) || text::is_bidi_control(c)) return {0, 0};
  if (c < 0x20) return {static_cast<char32_t>(0x2400 + c), 1};
  if (c == 0x7F) return {U'\u2421', 1};
  if (c < 0xA0) return {U'\uFFFD', 1};
  int w = text::char_columns(c);
  if (w < 0) return {U'\uFFFD', 1};
  return {c, static_cast<std::uint8_t>(w > 2 ? 2 : w)};
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0, pos = 0;
  bool any = false;
  while (pos < text.size()) {
    auto shown = shown_char(text::next_char_lossy(text, pos));
    // A leading zero-width mark is dropped; others join their glyph.
    if (shown.width > 0) any = true;
    if (any) width += shown.width;
  }
  return width;
}

std::size_t append_glyphs(std::string_view text, const Style& style, std::vector<Glyph>& out,
                          std::size_t max_columns) {
  std::size_t pos = 0, columns = 0;
  while (pos < text.size()) {
    auto shown = shown_char(text::next_char_lossy(text, pos));
    // Must come before the width test: an omitted character also has width 0 and would otherwise
    // be appended to the previous glyph as a NUL.
    if (shown.c == 0) continue;
    if (shown.width == 0) {
      if (!out.empty()) text::append_utf8(out.back().text, shown.c);
      continue;
    }
    // Tested before adding, so a wide glyph may overshoot: with a limit of 3, two wide glyphs
    // return 4. Marks after the last glyph still join it.
    if (columns >= max_columns) break;
    columns += shown.width;
    Glyph g;
    g.width = shown.width;
    g.style = style;
    text::append_utf8(g.text, shown.c);
    out.push_back(std::move(g));
  }
  return columns;
}

void Buffer::set_style(const Rect& rect, const Style& style) {
  // index() checks no bounds, so clipping comes first.
  Rect r = rect.intersection(area_);
  for (std::uint16_t y = r.y; y < r.bottom(); ++y)
    for (std::uint16_t x = r.x; x < r.right(); ++x) {
      auto& cell = cells_[index(x, y)];
      cell.style = cell.style.patch(style);
    }
}

void Buffer::reset(const Rect& rect) {
  Rect r = rect.intersection(area_);
  if (r.empty()) return;
  for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
    // A wide glyph cut in two at either edge leaves a blank half outside.
    if (r.x > area_.x && at(r.x, y).continuation()) blank(static_cast<std::uint16_t>(r.x - 1), y);
    if (r.right() < area_.right() && at(static_cast<std::uint16_t>(r.right() - 1), y).width() == 2)
      blank(r.right(), y);
    for (std::uint16_t x = r.x; x < r.right(); ++x) cells_[index(x, y)] = Cell{};
  }
}

void Cell::set_symbol(std::string_view text, std::uint8_t width) {
  std::size_t size = text.size();
  if (size > kMaxBytes) {
    size = text::boundary_before(text, kMaxBytes);
  }
  // Equality compares the whole byte array, so leftovers of a longer symbol would make equal cells
  // differ.
  std::memset(bytes_, 0, sizeof bytes_);
  std::memcpy(bytes_, text.data(), size);
  size_ = static_cast<std::uint8_t>(size);
  width_ = width;
}

void Buffer::blank(std::uint16_t x, std::uint16_t y) {
  cells_[index(x, y)].set_symbol(" ", 1);
}

void Buffer::put(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint8_t width,
                 const Style& style) {
  if (!inside(x, y)) return;
  if (width == 2 && !inside(static_cast<std::uint16_t>(x + 1), y)) {
    text = " ";
    width = 1;
  }
  auto& cell = cells_[index(x, y)];
  // Both neighbours are repaired before set_symbol overwrites the old width that tells which half
  // this cell was.
  if (cell.continuation() && x > area_.x) blank(static_cast<std::uint16_t>(x - 1), y);
  if (cell.width() == 2 && width == 1) blank(static_cast<std::uint16_t>(x + 1), y);
  cell.set_symbol(text, width);
  cell.style = cell.style.patch(style);
  if (width == 2) {
    auto next_x = static_cast<std::uint16_t>(x + 1);
    auto& right = cells_[index(next_x, y)];
    // The right half may land on another wide glyph's start: a wide put at 3 over one at 4 and 5
    // leaves 5 orphaned, so it is blanked.
    if (right.width() == 2 && inside(static_cast<std::uint16_t>(x + 2), y))
      blank(static_cast<std::uint16_t>(x + 2), y);
    right.set_symbol("", 0);
    right.style = cell.style;
  }
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 const Style& style, std::uint16_t max_width) {
  std::vector<Glyph> glyphs;
  append_glyphs(text, {}, glyphs);
  // Summed in 32 bits: 65000 + 1000 would wrap to 464 in 16.
  std::uint32_t end = std::min<std::uint32_t>(std::uint32_t{x} + max_width, area_.right());
  std::uint16_t at_x = x;
  for (const auto& g : glyphs) {
    if (at_x >= end) break;
    // With x 0 and max_width 3, a second wide glyph at 2 would end at 4, so column 2 gets a blank
    // and 3 is returned.
    if (at_x + g.width > end) {
      put(at_x, y, " ", 1, style);
      ++at_x;
      break;
    }
    put(at_x, y, g.text, g.width, style);
    at_x = static_cast<std::uint16_t>(at_x + g.width);
  }
  return static_cast<std::uint16_t>(at_x - x);
}

}  // namespace tessild::tui::term
