#include "tui/term/layout.hpp"

#include <gtest/gtest.h>

#include "tui/term/widgets.hpp"

namespace tessild::tui::term {
namespace {

using C = Constraint;
using Sizes = std::vector<std::uint16_t>;

TEST(Layout, SolverTable) {
  const std::vector<C> frame = {C::length(3), C::length(1), C::min(3), C::length(1)};
  const std::vector<C> halves = {C::percentage(55), C::percentage(45)};
  const std::vector<C> fills = {C::fill(1), C::length(2), C::fill(2)};
  const std::vector<C> mins = {C::length(2), C::min(1), C::min(1)};
  const std::vector<C> mixed = {C::min(2), C::fill(2)};
  struct Case {
    const std::vector<C>* constraints;
    std::uint16_t total;
    Sizes sizes;
  } cases[] = {
      {&frame, 60, {3, 1, 55, 1}},
      {&frame, 24, {3, 1, 19, 1}},
      {&frame, 8, {3, 1, 3, 1}},
      {&frame, 5, {3, 1, 0, 1}},
      {&frame, 4, {3, 1, 0, 0}},
      {&frame, 0, {0, 0, 0, 0}},
      {&halves, 81, {44, 37}},  // what rounding leaves goes to the last area
      {&halves, 80, {44, 36}},
      {&halves, 20, {11, 9}},
      {&fills, 11, {3, 2, 6}},
      {&fills, 12, {4, 2, 6}},  // the remainder goes to the first growing area
      {&fills, 1, {0, 1, 0}},
      {&mins, 9, {2, 4, 3}},
      {&mins, 3, {2, 1, 0}},  // short: the last Min gives first
      {&mixed, 8, {4, 4}},    // a Min grows as weight 1 beside Fill(2)
  };
  for (const auto& c : cases)
    EXPECT_EQ(solve_sizes(c.total, *c.constraints), c.sizes) << "total " << c.total;
}

TEST(Layout, SplitPlacesAreasOneAfterAnother) {
  auto rows = split(Rect{2, 1, 80, 24}, Direction::Vertical,
                    {C::length(3), C::length(1), C::min(3), C::length(1)});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (Rect{2, 1, 80, 3}));
  EXPECT_EQ(rows[2], (Rect{2, 5, 80, 19}));
  EXPECT_EQ(rows[3], (Rect{2, 24, 80, 1}));
  auto cols =
      split(Rect{0, 0, 81, 5}, Direction::Horizontal, {C::percentage(55), C::percentage(45)});
  EXPECT_EQ(cols[1], (Rect{44, 0, 37, 5}));
}

TEST(Layout, TableColumnsShareWhatSpacingLeaves) {
  Table table{.widths = {C::length(14), C::min(18), C::length(14), C::length(12), C::min(16),
                         C::length(10)},
              .column_spacing = 2};
  using Cols = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  // 196 - 10 of spacing leaves 102 over the bases, shared by the two Mins.
  EXPECT_EQ(table.columns(196),
            (Cols{{0, 14}, {16, 69}, {87, 14}, {103, 12}, {117, 67}, {186, 10}}));
  // 76 - 10 is 18 short: the last Min gives it up first, then the other.
  EXPECT_EQ(table.columns(76), (Cols{{0, 14}, {16, 16}, {34, 14}, {50, 12}, {64, 0}, {66, 10}}));
}

}  // namespace
}  // namespace tessild::tui::term
