// Colours and text attributes of a cell.
#pragma once

#include <cstdint>
#include <optional>

namespace tessild::tui::term {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

constexpr Rgb rgb(std::uint32_t hex) {
  return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
          static_cast<std::uint8_t>(hex)};
}

enum Modifier : std::uint8_t { kBold = 1, kItalic = 2, kUnderlined = 4 };

// A colour left out is the terminal's default on a cell, and "keep what is
// there" when the style is laid over one (patch).
struct Style {
  std::optional<Rgb> foreground;
  std::optional<Rgb> background;
  std::uint8_t modifiers = 0;

  Style fg(Rgb c) const {
    Style s = *this;
    s.foreground = c;
    return s;
  }
  Style bg(Rgb c) const {
    Style s = *this;
    s.background = c;
    return s;
  }
  Style bold() const { return with(kBold); }
  Style italic() const { return with(kItalic); }
  Style underlined() const { return with(kUnderlined); }
  bool has(Modifier m) const { return (modifiers & m) != 0; }

  // This style with `over` laid on top: its colours where it has them, and
  // its modifiers added.
  Style patch(const Style& over) const {
    Style s = *this;
    if (over.foreground) s.foreground = over.foreground;
    if (over.background) s.background = over.background;
    s.modifiers |= over.modifiers;
    return s;
  }

  bool operator==(const Style&) const = default;

 private:
  Style with(Modifier m) const {
    Style s = *this;
    s.modifiers |= m;
    return s;
  }
};

}  // namespace tessild::tui::term
