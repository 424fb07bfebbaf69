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
// there" when the style is laid over one (patch). Packed, so that cells
// compare and copy cheaply.
class Style {
 public:
  std::optional<Rgb> foreground() const { return unpack(fg_); }
  std::optional<Rgb> background() const { return unpack(bg_); }
  std::uint8_t modifiers() const { return modifiers_; }
  bool has(Modifier m) const { return (modifiers_ & m) != 0; }

  Style fg(Rgb c) const {
    Style s = *this;
    s.fg_ = pack(c);
    return s;
  }
  Style bg(Rgb c) const {
    Style s = *this;
    s.bg_ = pack(c);
    return s;
  }
  Style bold() const { return with(kBold); }
  Style italic() const { return with(kItalic); }
  Style underlined() const { return with(kUnderlined); }
  Style with(std::uint8_t modifiers) const {
    Style s = *this;
    s.modifiers_ |= modifiers;
    return s;
  }

  // This style with `over` laid on top: its colours where it has them, and
  // its modifiers added.
  Style patch(const Style& over) const {
    Style s = *this;
    if (over.fg_) s.fg_ = over.fg_;
    if (over.bg_) s.bg_ = over.bg_;
    s.modifiers_ |= over.modifiers_;
    return s;
  }

  bool operator==(const Style&) const = default;

 private:
  static constexpr std::uint32_t kSet = 1u << 24;
  static std::uint32_t pack(Rgb c) {
    return kSet | std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
  }
  static std::optional<Rgb> unpack(std::uint32_t v) {
    if (!v) return std::nullopt;
    return Rgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
               static_cast<std::uint8_t>(v)};
  }
  std::uint32_t fg_ = 0, bg_ = 0;
  std::uint8_t modifiers_ = 0;
};

}  // namespace tessild::tui::term
