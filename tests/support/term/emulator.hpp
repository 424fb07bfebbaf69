// A small terminal that understands the sequences the renderer writes, to
// check in memory what a frame's bytes do to a screen. Anything else it is
// sent (other escape sequences, control characters, unprintable or
// misplaced glyphs, characters whose width terminals disagree on) is kept
// as a fault. Widths are per code point, as common terminals count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/term/buffer.hpp"
#include "tui/term/render.hpp"

namespace tessild::tui::term {

struct EmulatedCell {
  std::string symbol = " ";  // empty on the right half of a wide glyph
  std::uint8_t width = 1;
  TermStyle style;
  bool operator==(const EmulatedCell&) const = default;
};

class Emulator {
 public:
  Emulator(std::uint16_t width, std::uint16_t height);

  void feed(std::string_view bytes);
  // A new size, as after a resize: the screen is kept where it fits.
  void resize(std::uint16_t width, std::uint16_t height);

  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }
  const EmulatedCell& at(std::uint16_t x, std::uint16_t y) const {
    return cells_[std::size_t{y} * width_ + x];
  }
  const std::vector<EmulatedCell>& cells() const { return cells_; }
  Position cursor() const { return {x_, y_}; }
  bool cursor_visible() const { return cursor_visible_; }
  bool alternate_screen() const { return alternate_; }
  bool bracketed_paste() const { return bracketed_paste_; }
  const std::vector<std::string>& faults() const { return faults_; }
  // The rows as text, trailing blanks trimmed.
  std::string text() const;

  // The cells a terminal in `mode` shows once `buf` is drawn on it.
  static std::vector<EmulatedCell> expected(const Buffer& buf, ColorMode mode);

 private:
  void print(char32_t c);
  void control(std::string_view params, char final_byte, bool private_mode);
  void sgr(std::string_view params);
  void clear();
  void blank(std::uint16_t x, std::uint16_t y);
  EmulatedCell& cell(std::uint16_t x, std::uint16_t y) {
    return cells_[std::size_t{y} * width_ + x];
  }

  std::uint16_t width_, height_;
  std::vector<EmulatedCell> cells_;
  std::uint16_t x_ = 0, y_ = 0;
  bool pending_wrap_ = false;
  bool cursor_visible_ = true;
  bool alternate_ = false;
  bool bracketed_paste_ = false;
  TermStyle sgr_;
  std::string partial_;  // an escape sequence or character cut by the end of a feed
  std::vector<std::string> faults_;
};

}  // namespace tessild::tui::term
