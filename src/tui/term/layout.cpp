/*
 * Divides a length of cells among constraints and cuts a rectangle into strips by the result. Base
 * sizes are summed first, then either grown or shrunk until they add up to the total exactly. The
 * strips are laid end to end, so with at least one constraint they leave no gap.
 */
#include "tui/term/layout.hpp"

#include <cstdint>
#include <optional>

namespace tessild::tui::term {

std::vector<std::uint16_t> solve_sizes(std::uint16_t total,
                                       std::span<const Constraint> constraints) {
  using Kind = Constraint::Kind;
  std::vector<std::int64_t> size(constraints.size());
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const auto& c = constraints[i];
    switch (c.kind) {
      case Kind::Length:
      case Kind::Min:
        size[i] = c.value;
        break;
      case Kind::Percentage:
        // Widened first, as the product of two 16-bit values can overflow an int; 33 percent of 80
        // gives 26.
        size[i] = std::int64_t{total} * c.value / 100;
        break;
      case Kind::Fill:
        size[i] = 0;
        break;
    }
    sum += size[i];
  }
  auto growable = [&](std::size_t i) {
    return constraints[i].kind == Kind::Min || constraints[i].kind == Kind::Fill;
  };
  auto weight = [&](std::size_t i) -> std::int64_t {
    return constraints[i].kind == Kind::Fill ? constraints[i].value : 1;
  };

  if (sum <= total && !constraints.empty()) {
    std::int64_t extra = total - sum;
    std::int64_t weights = 0;
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < constraints.size(); ++i) {
      if (!growable(i)) continue;
      if (!first) first = i;
      weights += weight(i);
    }
    if (!first) {
      size.back() += extra;
    } else {
      std::int64_t given = 0;
      // Fill areas of weight 0 alone would divide by zero; the first of them then gets all the
      // extra below.
      if (weights > 0) {
        for (std::size_t i = 0; i < constraints.size(); ++i) {
          if (!growable(i)) continue;
          std::int64_t share = extra * weight(i) / weights;
          size[i] += share;
          given += share;
        }
      }
      // With 10 cells extra and Fill weights 1 and 2, the shares are 3 and 6, and the cell left
      // over makes the first 4.
      size[*first] += extra - given;
    }
  } else {
    std::int64_t short_by = sum - total;
    auto take = [&](std::size_t i) {
      std::int64_t t = std::min(size[i], short_by);
      size[i] -= t;
      short_by -= t;
    };
    // A Min can end below its value: Length 8 and Min 5 in 10 cells are 3 short, which leaves the
    // Min 2.
    for (std::size_t i = constraints.size(); i-- > 0 && short_by > 0;)
      if (growable(i)) take(i);
    for (std::size_t i = constraints.size(); i-- > 0 && short_by > 0;) take(i);
  }
  return {size.begin(), size.end()};
}

std::vector<Rect> split(const Rect& rect, Direction direction,
                        std::span<const Constraint> constraints) {
  bool horizontal = direction == Direction::Horizontal;
  auto sizes = solve_sizes(horizontal ? rect.width : rect.height, constraints);
  std::vector<Rect> out;
  out.reserve(sizes.size());
  std::uint16_t at = horizontal ? rect.x : rect.y;
  for (auto s : sizes) {
    if (horizontal)
      out.push_back({at, rect.y, s, rect.height});
    else
      out.push_back({rect.x, at, rect.width, s});
    at = static_cast<std::uint16_t>(at + s);
  }
  return out;
}

}  // namespace tessild::tui::term
