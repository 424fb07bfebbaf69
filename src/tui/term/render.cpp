#include "tui/term/render.hpp"

#include <curses.h>
#include <term.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace tessild::tui::term {
namespace {

std::uint32_t distance(Rgb a, int r, int g, int b) {
  auto d = [](int x, int y) { return static_cast<std::uint32_t>((x - y) * (x - y)); };
  return d(a.r, r) + d(a.g, g) + d(a.b, b);
}

int terminfo_colors() {
  const char* term = std::getenv("TERM");
  if (!term || !*term) return -1;
  int err = 0;
  TERMINAL* saved = cur_term;
  if (setupterm(term, -1, &err) != OK) {
    set_curterm(saved);
    return -1;
  }
  int colors = tigetnum(const_cast<char*>("colors"));
  TERMINAL* mine = set_curterm(saved);
  del_curterm(mine);
  return colors;
}

void append_color(std::string& out, bool foreground, TermColor c) {
  int base = foreground ? 30 : 40;
  if (c == kDefaultColor) {
    fmt::format_to(std::back_inserter(out), "{}", base + 9);
    return;
  }
  int kind = c & ~0xFFFFFF;
  int value = c & 0xFFFFFF;
  if (kind == kRgb)
    fmt::format_to(std::back_inserter(out), "{};2;{};{};{}", base + 8, value >> 16,
                   (value >> 8) & 0xFF, value & 0xFF);
  else if (kind == k256)
    fmt::format_to(std::back_inserter(out), "{};5;{}", base + 8, value);
  else
    fmt::format_to(std::back_inserter(out), "{}", base + value);
}

void append_cup(std::string& out, std::uint16_t x, std::uint16_t y) {
  fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", y + 1, x + 1);
}

}  // namespace

ColorMode detect_color_mode() {
  if (const char* ct = std::getenv("COLORTERM")) {
    std::string_view v(ct);
    if (v == "truecolor" || v == "24bit") return ColorMode::TrueColor;
  }
  return terminfo_colors() >= 256 ? ColorMode::Indexed256 : ColorMode::Basic8;
}

std::uint8_t nearest_256(Rgb c) {
  static constexpr int kLevels[] = {0, 95, 135, 175, 215, 255};
  auto level = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
      if (std::abs(kLevels[i] - v) < std::abs(kLevels[best] - v)) best = i;
    return best;
  };
  int r = level(c.r), g = level(c.g), b = level(c.b);
  int cube = 16 + 36 * r + 6 * g + b;
  std::uint32_t cube_d = distance(c, kLevels[r], kLevels[g], kLevels[b]);
  // The grey ramp: 232 + i is 8 + 10 * i in each channel.
  int avg = (c.r + c.g + c.b) / 3;
  int i = avg < 8 ? 0 : avg > 238 ? 23 : (avg - 8 + 5) / 10;
  int grey = 8 + 10 * i;
  std::uint32_t grey_d = distance(c, grey, grey, grey);
  return static_cast<std::uint8_t>(grey_d < cube_d ? 232 + i : cube);
}

std::uint8_t nearest_8(Rgb c) {
  // By hue rather than by distance: distance sends a salmon red to yellow
  // and a mint green to cyan, which would change what the colours mean.
  // Greys go to black or white by their lightness; other colours to the
  // basic colour of their strongest channels (red 1, green 2, blue 4).
  int hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
  if (hi - lo < 48) return (hi + lo) / 2 >= 96 ? 7 : 0;
  int mid = lo + (hi - lo) / 2;
  return static_cast<std::uint8_t>((c.r >= mid ? 1 : 0) | (c.g >= mid ? 2 : 0) |
                                   (c.b >= mid ? 4 : 0));
}

TermColor term_color(std::optional<Rgb> c, ColorMode mode) {
  if (!c) return kDefaultColor;
  switch (mode) {
    case ColorMode::TrueColor:
      return kRgb | (c->r << 16) | (c->g << 8) | c->b;
    case ColorMode::Indexed256:
      return k256 | nearest_256(*c);
    case ColorMode::Basic8:
      return k8 | nearest_8(*c);
  }
  return kDefaultColor;
}

TermStyle term_style(const Style& style, ColorMode mode) {
  return {term_color(style.foreground, mode), term_color(style.background, mode), style.modifiers};
}

void append_sgr(std::string& out, const TermStyle& from, const TermStyle& to) {
  if (from == to) return;
  out += "\x1b[";
  std::size_t start = out.size();
  auto sep = [&] {
    if (out.size() > start) out += ';';
  };
  struct Attr {
    Modifier m;
    const char* on;
    const char* off;
  };
  for (auto [m, on, off] :
       {Attr{kBold, "1", "22"}, Attr{kItalic, "3", "23"}, Attr{kUnderlined, "4", "24"}}) {
    bool was = from.modifiers & m, is = to.modifiers & m;
    if (was == is) continue;
    sep();
    out += is ? on : off;
  }
  if (from.fg != to.fg) {
    sep();
    append_color(out, true, to.fg);
  }
  if (from.bg != to.bg) {
    sep();
    append_color(out, false, to.bg);
  }
  out += 'm';
}

std::string Renderer::render(Buffer next, std::optional<Position> cursor) {
  std::string out;
  const Rect area = next.area();
  if (!last_ || last_->area() != area) {
    if (sgr_ != TermStyle{}) out += "\x1b[0m";
    sgr_ = {};
    out += "\x1b[2J";
    last_.emplace(area);
    at_.reset();
  }
  const Buffer& last = *last_;
  for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
    for (std::uint16_t x = area.x; x < area.right(); ++x) {
      const Cell& cell = next.at(x, y);
      if (cell.continuation()) continue;
      auto right = static_cast<std::uint16_t>(x + 1);
      bool changed = cell != last.at(x, y) || (cell.width == 2 && right < area.right() &&
                                               next.at(right, y) != last.at(right, y));
      if (!changed) continue;
      if (at_ != Position{x, y}) append_cup(out, x, y);
      auto style = term_style(cell.style, mode_);
      append_sgr(out, sgr_, style);
      sgr_ = style;
      out += cell.symbol;
      auto after = static_cast<std::uint16_t>(x + cell.width);
      // Past the last column the terminal's cursor waits to wrap: unknown.
      if (after < area.right())
        at_ = Position{after, y};
      else
        at_.reset();
    }
  }
  if (cursor) {
    if (at_ != cursor) append_cup(out, cursor->x, cursor->y);
    at_ = cursor;
    if (!cursor_visible_) out += "\x1b[?25h";
    cursor_visible_ = true;
  } else if (cursor_visible_) {
    out += "\x1b[?25l";
    cursor_visible_ = false;
  }
  *last_ = std::move(next);
  return out;
}

}  // namespace tessild::tui::term
