/*
 * Turns a finished buffer of cells into the escape sequences that take the terminal from the last
 * frame to the new one. Colours are reduced to what the colour mode allows, and styles and cursor
 * moves are written only where they differ from what the terminal has. For that the renderer keeps
 * the cells drawn last, the attributes in force and the cursor position between frames; these must
 * change in step with the bytes appended, or later frames would leave out sequences they need.
 * Cells are drawn before the cursor is placed, since drawing moves it.
 */
#include "tui/term/render.hpp"

#include <curses.h>
#include <term.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tessild::tui::term {

namespace detail {

// Appends to a string through a raw pointer: the output of a busy frame is
// mostly short numbers, and std::string's checks per character dominate.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out), used_(out.size()) {}
  // While a Writer lives, the string may be longer than what was written, with spare room at its
  // end. It is cut back here, so it may be read only once the Writer is gone.
  ~Writer() { out_.resize(used_); }

  void put(std::string_view bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void number(unsigned v) {
    // Colour channels and short coordinates come from a table.
    static const auto kSmall = [] {
      std::array<std::array<char, 4>, 256> t{};
      for (unsigned i = 0; i < 256; ++i) {
        auto& e = t[i];
        e[3] = static_cast<char>(i >= 100 ? 3 : i >= 10 ? 2 : 1);
        unsigned k = i;
        for (int d = e[3] - 1; d >= 0; --d, k /= 10)
          e[static_cast<std::size_t>(d)] = static_cast<char>('0' + k % 10);
      }
      return t;
    }();
    if (v < 256) {
      const auto& e = kSmall[v];
      auto n = static_cast<std::size_t>(e[3]);
      // The copy has a fixed size whatever the length; used_ moves on by the real length, so the
      // next write covers the surplus.
      std::memcpy(room(3), e.data(), 3);
      used_ += n;
      return;
    }
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    char* p = room(static_cast<std::size_t>(n));
    used_ += static_cast<std::size_t>(n);
    while (n) *p++ = digits[--n];
  }

 private:
  char* room(std::size_t n) {
    if (used_ + n > out_.size()) out_.resize(std::max(out_.size() * 2, used_ + n + 256));
    return out_.data() + used_;
  }
  std::string& out_;
  std::size_t used_;
};

}  // namespace detail

namespace {

using detail::Writer;

std::uint32_t distance(Rgb a, int r, int g, int b) {
  auto d = [](int x, int y) { return static_cast<std::uint32_t>((x - y) * (x - y)); };
  return d(a.r, r) + d(a.g, g) + d(a.b, b);
}

int terminfo_colors() {
  const char* term = std::getenv("TERM");
  if (!term || !*term) return -1;
  int err = 0;
  // setupterm replaces curses' global cur_term, so the terminal in force is put back on both paths
  // and the entry loaded here is freed. Passing &err makes a failed lookup return instead of
  // ending the program.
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

void write_color(Writer& w, bool foreground, TermColor c) {
  // From this base, +0 to +7 are the basic colours, +8 introduces an extended colour and +9 is the
  // default: basic red, value 1, is 31 as foreground and 41 as background.
  unsigned base = foreground ? 30 : 40;
  if (c == kDefaultColor) return w.number(base + 9);
  int kind = c & ~0xFFFFFF;
  auto value = static_cast<unsigned>(c & 0xFFFFFF);
  if (kind == kRgb) {
    w.number(base + 8);
    w.put(";2;");
    w.number(value >> 16);
    w.put(';');
    w.number((value >> 8) & 0xFF);
    w.put(';');
    w.number(value & 0xFF);
  } else if (kind == k256) {
    w.number(base + 8);
    w.put(";5;");
    w.number(value);
  } else {
    w.number(base + value);
  }
}

void write_cup(Writer& w, std::uint16_t x, std::uint16_t y) {
  w.put("\x1b[");
  w.number(y + 1u);
  w.put(';');
  w.number(x + 1u);
  w.put('H');
}

void write_sgr(Writer& w, const TermStyle& from, const TermStyle& to) {
  // Nothing may be sent without a difference: an SGR sequence with no parameters resets all
  // attributes.
  if (from == to) return;
  w.put("\x1b[");
  bool first = true;
  auto sep = [&] {
    if (!first) w.put(';');
    first = false;
  };
  struct Attr {
    Modifier m;
    std::string_view on, off;
  };
  for (auto [m, on, off] :
       {Attr{kBold, "1", "22"}, Attr{kItalic, "3", "23"}, Attr{kUnderlined, "4", "24"}}) {
    bool was = from.modifiers & m, is = to.modifiers & m;
    if (was == is) continue;
    sep();
    w.put(is ? on : off);
  }
  if (from.fg != to.fg) {
    sep();
    write_color(w, true, to.fg);
  }
  if (from.bg != to.bg) {
    sep();
    write_color(w, false, to.bg);
  }
  w.put('m');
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
  // For 250, 128, 114 the levels are 5, 2 and 1, so the cube entry is 16 + 180 + 12 + 1 = 209 at
  // squared distance 435; the grey candidate, 168, is at 11240 and loses.
  int cube = 16 + 36 * r + 6 * g + b;
  std::uint32_t cube_d = distance(c, kLevels[r], kLevels[g], kLevels[b]);
  // The grey ramp: 232 + i is 8 + 10 * i in each channel.
  int avg = (c.r + c.g + c.b) / 3;
  // The bounds keep the index in 0 to 23, so that 232 + i fits a byte. For 100, 100, 100 it is 97
  // / 10 = 9: grey 98 is nearer than the cube's 95, which gives 241.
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
  // With at least 48 between them, the strongest channel reaches the middle and the weakest does
  // not, so the result is 1 to 6, apart from the greys' 0 and 7. For 250, 128, 114 the middle is
  // 182 and only red reaches it.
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
  return {term_color(style.foreground(), mode), term_color(style.background(), mode),
          style.modifiers()};
}

void append_sgr(std::string& out, const TermStyle& from, const TermStyle& to) {
  Writer w(out);
  write_sgr(w, from, to);
}

std::string Renderer::render(Buffer next, std::optional<Position> cursor) {
  std::string out;
  out.reserve(last_size_);
  {
    Writer w(out);
    draw_cells(w, next);
    write_cursor(w, cursor);
  }
  // The frame counts as shown from here on, before its bytes have reached the terminal; a caller
  // that fails to write them has to call invalidate().
  last_.emplace(std::move(next));
  last_size_ = out.size();
  return out;
}

void Renderer::draw_cells(Writer& w, const Buffer& next) {
  const Rect area = next.area();
  if (!last_ || last_->area() != area) {
    // On a screen not known yet, attributes left on by whatever ran before
    // would tint the clear and every cell drawn in the default style.
    if (!last_ || sgr_ != TermStyle{}) w.put("\x1b[0m");
    sgr_ = {};
    w.put("\x1b[2J");
    // A new buffer stands for the cleared screen, so cells equal to its own need no drawing.
    last_.emplace(area);
    at_.reset();
  }
  if (area.empty()) return;
  const Buffer& last = *last_;
  // Neighbouring cells mostly share a style: convert it once per run.
  Style raw = next.at(area.x, area.y).style;
  TermStyle converted = term_style(raw, mode_);
  for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
    const Cell* row = &next.at(area.x, y);
    // Comparing a row as bytes relies on its cells lying next to each other. Differing bytes
    // decide nothing yet: the cells are then compared one by one.
    if (std::memcmp(row, &last.at(area.x, y), sizeof(Cell) * area.width) == 0) continue;
    for (std::uint16_t x = area.x; x < area.right(); ++x) {
      const Cell& cell = next.at(x, y);
      if (cell.continuation()) continue;
      auto right = static_cast<std::uint16_t>(x + 1);
      // A wide glyph is also redrawn when only the cell to its right differs, since that cell is
      // passed over when its own turn comes.
      bool changed = cell != last.at(x, y) || (cell.width() == 2 && right < area.right() &&
                                               next.at(right, y) != last.at(right, y));
      if (!changed) continue;
      // Drawing a cell leaves the cursor on the next one, so a run of changed cells needs one move
      // at its start. An unknown position compares unequal to any cell and forces a move.
      if (at_ != Position{x, y}) write_cup(w, x, y);
      if (cell.style != raw) {
        raw = cell.style;
        converted = term_style(raw, mode_);
      }
      write_sgr(w, sgr_, converted);
      sgr_ = converted;
      w.put(cell.symbol());
      auto after = static_cast<std::uint16_t>(x + cell.width());
      // Past the last column the terminal's cursor waits to wrap: unknown.
      if (after < area.right())
        at_ = Position{after, y};
      else
        at_.reset();
    }
  }
}

void Renderer::write_cursor(Writer& w, std::optional<Position> cursor) {
  if (cursor) {
    if (at_ != cursor) write_cup(w, cursor->x, cursor->y);
    at_ = cursor;
    if (!cursor_visible_) w.put("\x1b[?25h");
    cursor_visible_ = true;
  } else if (cursor_visible_) {
    w.put("\x1b[?25l");
    cursor_visible_ = false;
  }
}

}  // namespace tessild::tui::term
