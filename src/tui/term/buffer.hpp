// The cell grid one frame is drawn into.
//
// A cell holds one grapheme: a character and the zero-width marks that
// follow it. Content never reaches the terminal as control characters:
// U+0000-U+001F are shown as their pictures (U+2400 + c: ␛ ␇ ␉ ␍ ␊), U+007F
// as ␡, and U+0080-U+009F, other unprintable characters and invalid UTF-8
// as U+FFFD, one column each. So a name like "\x1b]52;c;...\x07" from a
// peer is drawn, not obeyed. Characters whose width terminals disagree on
// are left out, so a joined emoji sequence shows as its parts side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tui/term/layout.hpp"
#include "tui/term/style.hpp"

namespace tessild::tui::term {

// One grapheme as drawn: its UTF-8 text, its width (1 or 2 columns) and
// the style it is drawn with.
struct Glyph {
  std::string text;
  std::uint8_t width = 1;
  Style style;
};

// The character that is drawn for c, and its width (0 for a zero-width
// mark, else 1 or 2). A character whose width terminals disagree on
// (text::is_width_ambiguous) is not drawn at all: c and width are 0, so
// every cell counted here is one that any terminal draws. Nor is a bidi
// control (text::is_bidi_control), so that no terminal reorders the row.
struct Shown {
  char32_t c;
  std::uint8_t width;
};
Shown shown_char(char32_t c);

// Columns c takes when drawn: 0, 1 or 2.
inline std::uint8_t display_width(char32_t c) {
  return shown_char(c).width;
}
// Columns the text takes when drawn on one line.
std::size_t display_width(std::string_view text);

// Appends the glyphs of a text: each zero-width mark joins the glyph before
// it in `out`, and one with nothing before it is dropped. Stops before the
// first glyph that would start beyond `max_columns`; the columns appended.
std::size_t append_glyphs(std::string_view text, const Style& style, std::vector<Glyph>& out,
                          std::size_t max_columns = SIZE_MAX);

// One cell, trivially copyable: the glyph's bytes are kept in place. A
// glyph is cut to its first 14 bytes at a character boundary, which only
// drops zero-width marks beyond the third or so.
class Cell {
 public:
  static constexpr std::size_t kMaxBytes = 14;

  Cell() { set_symbol(" ", 1); }

  // Empty on the right half of a wide glyph.
  std::string_view symbol() const { return {bytes_, size_}; }
  // 0 on the right half of a wide glyph.
  std::uint8_t width() const { return width_; }
  bool continuation() const { return width_ == 0; }
  void set_symbol(std::string_view text, std::uint8_t width);

  Style style;

  bool operator==(const Cell& o) const {
    return std::memcmp(bytes_, o.bytes_, sizeof bytes_ + 2) == 0 && style == o.style;
  }

 private:
  char bytes_[kMaxBytes] = {};
  std::uint8_t size_ = 0;
  std::uint8_t width_ = 1;
};

struct Position {
  std::uint16_t x = 0, y = 0;
  bool operator==(const Position&) const = default;
};

class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area) : area_(area), cells_(area.area()) {}

  const Rect& area() const { return area_; }
  const Cell& at(std::uint16_t x, std::uint16_t y) const { return cells_[index(x, y)]; }
  const std::vector<Cell>& cells() const { return cells_; }

  // Lays style over every cell of the rectangle (clipped to the buffer).
  void set_style(const Rect& rect, const Style& style);
  // Makes the cells of the rectangle blank with no style.
  void reset(const Rect& rect);

  // Draws one glyph at (x, y) with style laid over the cell's; a wide glyph
  // needs x + 1 inside the buffer. A glyph it overwrites half of is blanked.
  void put(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint8_t width,
           const Style& style);

  // Draws text on row y from x, cut at x + max_width (and the buffer's
  // edge); a wide glyph that would cross that edge becomes a blank.
  // Returns the columns drawn.
  std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                           const Style& style, std::uint16_t max_width);

  bool operator==(const Buffer&) const = default;

 private:
  std::size_t index(std::uint16_t x, std::uint16_t y) const {
    return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width +
           static_cast<std::uint16_t>(x - area_.x);
  }
  bool inside(std::uint16_t x, std::uint16_t y) const {
    return x >= area_.x && x < area_.right() && y >= area_.y && y < area_.bottom();
  }
  void blank(std::uint16_t x, std::uint16_t y);

  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace tessild::tui::term
