// One frame being drawn: the buffer of the whole screen and at most one
// cursor position.
#pragma once

#include <optional>

#include "tui/term/buffer.hpp"

namespace tessild::tui::term {

class Frame {
 public:
  explicit Frame(Buffer& buffer) : buffer_(buffer) {}

  Rect area() const { return buffer_.area(); }
  Buffer& buffer() { return buffer_; }

  template <class Widget>
  void render(const Widget& widget, const Rect& area) {
    widget.render(area, buffer_);
  }

  // Shows the cursor at (x, y) once the frame is drawn; a frame that places
  // none hides it.
  void set_cursor(std::uint16_t x, std::uint16_t y) { cursor_ = Position{x, y}; }
  std::optional<Position> cursor() const { return cursor_; }

 private:
  Buffer& buffer_;
  std::optional<Position> cursor_;
};

}  // namespace tessild::tui::term
