// Rectangles and the layout solver that divides one among constraints.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace tessild::tui::term {

struct Rect {
  std::uint16_t x = 0, y = 0, width = 0, height = 0;

  std::uint16_t left() const { return x; }
  std::uint16_t top() const { return y; }
  std::uint16_t right() const { return static_cast<std::uint16_t>(x + width); }
  std::uint16_t bottom() const { return static_cast<std::uint16_t>(y + height); }
  bool empty() const { return width == 0 || height == 0; }
  std::uint32_t area() const { return std::uint32_t{width} * height; }

  // The overlap of two rectangles; empty (at the later corner) when none.
  Rect intersection(const Rect& o) const {
    auto x1 = std::max(x, o.x), y1 = std::max(y, o.y);
    auto x2 = std::min(right(), o.right()), y2 = std::min(bottom(), o.bottom());
    return {x1, y1, static_cast<std::uint16_t>(x2 > x1 ? x2 - x1 : 0),
            static_cast<std::uint16_t>(y2 > y1 ? y2 - y1 : 0)};
  }

  bool operator==(const Rect&) const = default;
};

enum class Direction : std::uint8_t { Horizontal, Vertical };

struct Constraint {
  enum class Kind : std::uint8_t { Length, Min, Percentage, Fill };
  Kind kind;
  std::uint16_t value;

  static Constraint length(std::uint16_t n) { return {Kind::Length, n}; }
  static Constraint min(std::uint16_t n) { return {Kind::Min, n}; }
  static Constraint percentage(std::uint16_t p) { return {Kind::Percentage, p}; }
  static Constraint fill(std::uint16_t weight) { return {Kind::Fill, weight}; }
  bool operator==(const Constraint&) const = default;
};

// Sizes along one axis for `total` cells. Each area first gets its base
// size (Length n and Min n: n; Percentage p: floor(total * p / 100); Fill:
// 0). Space left over goes to the Min and Fill areas, a Fill area by its
// weight and a Min area as weight 1, the rounding remainder to the first of
// them; without any, to the last area. Space short is taken from the Min
// and Fill areas first, then from the areas from the last backwards.
std::vector<std::uint16_t> solve_sizes(std::uint16_t total,
                                       std::span<const Constraint> constraints);

// The areas of `rect` one after another along `direction`.
std::vector<Rect> split(const Rect& rect, Direction direction,
                        std::span<const Constraint> constraints);
inline std::vector<Rect> split(const Rect& rect, Direction direction,
                               std::initializer_list<Constraint> constraints) {
  return split(rect, direction,
               std::span<const Constraint>(constraints.begin(), constraints.size()));
}

}  // namespace tessild::tui::term
