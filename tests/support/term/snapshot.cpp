/*
 * Walks the buffer's area twice, once to join each row's symbols and once to gather neighbouring
 * cells of equal style into runs. style_text words each run and color_name its colours, where the
 * first matching name wins and hex is the fallback.
 */
#include "support/term/snapshot.hpp"

#include <fmt/format.h>

namespace tessild::tui::term {
namespace {

std::string color_name(Rgb c, std::span<const ColorName> names) {
  for (const auto& [rgb, name] : names)
    if (rgb == c) return std::string(name);
  return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b);
}

std::string style_text(const Style& s, std::span<const ColorName> names) {
  std::string out;
  auto add = [&](std::string part) {
    if (!out.empty()) out += ' ';
    out += part;
  };
  if (auto fg = s.foreground()) add("fg=" + color_name(*fg, names));
  if (auto bg = s.background()) add("bg=" + color_name(*bg, names));
  if (s.has(kBold)) add("bold");
  if (s.has(kItalic)) add("italic");
  if (s.has(kUnderlined)) add("underlined");
  return out.empty() ? "plain" : out;
}

}  // namespace

std::string snapshot(const Buffer& buf, std::span<const ColorName> names) {
  const Rect a = buf.area();
  std::string out;
  for (std::uint16_t y = a.y; y < a.bottom(); ++y) {
    std::string row;
    for (std::uint16_t x = a.x; x < a.right(); ++x) row += buf.at(x, y).symbol();
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out += row;
    out += '\n';
  }
  out += "--\n";
  for (std::uint16_t y = a.y; y < a.bottom(); ++y) {
    out += fmt::format("{}:", y);
    std::uint16_t start = a.x;
    // x runs one past the last column so that the final run is closed too; the bound is tested
    // first, so no cell is read there. Five cells whose style changes at 3 give "0: 0-2 plain |
    // 3-4 bold".
    for (std::uint16_t x = a.x; x <= a.right(); ++x) {
      if (x < a.right() && buf.at(x, y).style == buf.at(start, y).style) continue;
      out += fmt::format("{} {}-{} {}", start == a.x ? "" : " |", start, x - 1,
                         style_text(buf.at(start, y).style, names));
      start = x;
    }
    out += '\n';
  }
  return out;
}

}  // namespace tessild::tui::term
