// From cell buffers to terminal output: the difference between the screen
// as drawn last and the next frame, as xterm (ECMA-48) sequences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tui/term/buffer.hpp"

namespace tessild::tui::term {

namespace detail {
class Writer;
}

enum class ColorMode : std::uint8_t { TrueColor, Indexed256, Basic8 };

// 24-bit when COLORTERM is "truecolor" or "24bit"; else 256 colours when
// terminfo's `colors` for TERM is at least 256; else 8.
ColorMode detect_color_mode();

// The nearest colour of the xterm 256-colour cube and grey ramp (16-255),
// and the basic colour (0-7) of the same hue.
std::uint8_t nearest_256(Rgb c);
std::uint8_t nearest_8(Rgb c);

// A colour as the terminal is told it: -1 for the default, else its kind
// (kRgb, k256, k8) in the top byte and its value below.
using TermColor = std::int32_t;
inline constexpr TermColor kDefaultColor = -1;
inline constexpr TermColor kRgb = 1 << 24, k256 = 2 << 24, k8 = 3 << 24;
TermColor term_color(std::optional<Rgb> c, ColorMode mode);

struct TermStyle {
  TermColor fg = kDefaultColor;
  TermColor bg = kDefaultColor;
  std::uint8_t modifiers = 0;
  bool operator==(const TermStyle&) const = default;
};
TermStyle term_style(const Style& style, ColorMode mode);

// The SGR sequence that changes the terminal's attributes from `from` to
// `to`: only what differs.
void append_sgr(std::string& out, const TermStyle& from, const TermStyle& to);

class Renderer {
 public:
  explicit Renderer(ColorMode mode = ColorMode::TrueColor) : mode_(mode) {}

  // The bytes that turn the screen into `next`: nothing for an unchanged
  // frame; a clear and a whole redraw for the first frame and after a size
  // change. The cursor shows at `cursor` and is hidden without one.
  std::string render(Buffer next, std::optional<Position> cursor);
  // The screen is no longer known (output was lost): the next frame clears
  // and redraws.
  void invalidate() { last_.reset(); }
  ColorMode mode() const { return mode_; }
  // The frame drawn last, if the screen is known.
  const Buffer* screen() const { return last_ ? &*last_ : nullptr; }

 private:
  void draw_cells(detail::Writer& w, const Buffer& next);
  void write_cursor(detail::Writer& w, std::optional<Position> cursor);

  ColorMode mode_;
  std::optional<Buffer> last_;
  TermStyle sgr_;
  std::optional<Position> at_;  // the terminal cursor, when known
  bool cursor_visible_ = false;
  std::size_t last_size_ = 0;  // of the last output, to reserve as much
};

}  // namespace tessild::tui::term
