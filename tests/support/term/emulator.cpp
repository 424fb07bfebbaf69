/*
 * Plays a byte stream onto a grid of cells. feed cuts the input into escape sequences and
 * characters and keeps an unfinished tail in partial_ for the next call, so a frame may arrive in
 * pieces. Sequences go through control and sgr, which change the cursor, the modes and the style
 * in sgr_; characters go to print, which stores them with that style. Input that is not understood
 * is added to faults_ and parsing carries on behind it.
 */
#include "support/term/emulator.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/text.hpp"

namespace tessild::tui::term {
namespace {

// An item that is empty or no number stays 0, and there is at least one item: "" gives {0}, so a
// bare `m` acts as a reset, and "5;;7" gives {5, 0, 7}.
std::vector<int> numbers(std::string_view params) {
  std::vector<int> out;
  std::size_t pos = 0;
  for (;;) {
    auto semi = params.find(';', pos);
    auto item = params.substr(pos, semi == std::string_view::npos ? semi : semi - pos);
    int v = 0;
    std::from_chars(item.data(), item.data() + item.size(), v);
    out.push_back(v);
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return out;
}

std::string escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F)
      out += static_cast<char>(c);
    else
      out += fmt::format("\\x{:02x}", c);
  }
  return out;
}

}  // namespace

Emulator::Emulator(std::uint16_t width, std::uint16_t height)
    : width_(width), height_(height), cells_(std::size_t{width} * height) {}

void Emulator::resize(std::uint16_t width, std::uint16_t height) {
  std::vector<EmulatedCell> cells(std::size_t{width} * height);
  for (std::uint16_t y = 0; y < std::min(height, height_); ++y)
    for (std::uint16_t x = 0; x < std::min(width, width_); ++x)
      cells[std::size_t{y} * width + x] = at(x, y);
  // at() indexes with width_, so the old size has to stay in place until the copy above is done.
  width_ = width;
  height_ = height;
  cells_ = std::move(cells);
  x_ = std::min<std::uint16_t>(x_, width ? width - 1 : 0);
  y_ = std::min<std::uint16_t>(y_, height ? height - 1 : 0);
  pending_wrap_ = false;
}

void Emulator::feed(std::string_view input) {
  std::string bytes = std::move(partial_) + std::string(input);
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  partial_.clear();
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1b) {
      if (i + 1 >= bytes.size()) {
        partial_ = bytes.substr(i);
        return;
      }
      // Only sequences that start with ESC [ are parsed; of others the two bytes are skipped and
      // what follows is read as ordinary input.
      if (bytes[i + 1] != '[') {
        faults_.push_back("escape " + escaped(bytes.substr(i, 2)));
        i += 2;
        continue;
      }
      // Bytes from 0x20 to 0x3F belong to the parameters and the first byte outside that range
      // ends the sequence: in ESC [1;31m the parameters are "1;31" and the final byte is 'm'.
      std::size_t j = i + 2;
      while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) >= 0x20 &&
             static_cast<unsigned char>(bytes[j]) < 0x40)
        ++j;
      if (j >= bytes.size()) {
        partial_ = bytes.substr(i);
        return;
      }
      std::string_view params(bytes.data() + i + 2, j - i - 2);
      bool private_mode = !params.empty() && params.front() == '?';
      if (private_mode) params.remove_prefix(1);
      control(params, bytes[j], private_mode);
      i = j + 1;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      faults_.push_back(fmt::format("control \\x{:02x}", b));
      ++i;
      continue;
    }
    // The lead byte tells the length: 0xE2 needs 3 bytes. A character cut short waits for the next
    // feed only if its bytes so far are not invalid; otherwise it is decoded and reported now.
    std::size_t need = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (i + need > bytes.size() && !text::first_invalid_utf8(bytes.substr(i))) {
      partial_ = bytes.substr(i);
      return;
    }
    // next_char_lossy moves i past what it consumed, so start is kept to check and report exactly
    // those bytes.
    std::size_t start = i;
    char32_t c = text::next_char_lossy(bytes, i);
    if (text::first_invalid_utf8(std::string_view(bytes).substr(start, i - start))) {
      faults_.push_back("invalid UTF-8 " + escaped(bytes.substr(start, i - start)));
      continue;
    }
    print(c);
  }
}

// Turns the leftover half of an overwritten wide glyph into a space; the cell keeps its style.
void Emulator::blank(std::uint16_t x, std::uint16_t y) {
  auto& c = cell(x, y);
  c.symbol = " ";
  c.width = 1;
}

void Emulator::print(char32_t c) {
  int w = text::char_columns(c);
  std::string text;
  text::append_utf8(text, c);
  if (w < 0) {
    faults_.push_back("unprintable " + escaped(text));
    return;
  }
  // Terminals give what these join different widths: a cell count that
  // holds on one would not on the next.
  if (text::is_width_ambiguous(c)) {
    faults_.push_back(
        fmt::format("width that terminals disagree on U+{:04X}", static_cast<unsigned>(c)));
    return;
  }
  if (text::is_bidi_control(c)) {
    faults_.push_back(fmt::format("bidi control U+{:04X}", static_cast<unsigned>(c)));
    return;
  }
  // A zero-width mark joins the glyph before it. That glyph is under the cursor while a wrap is
  // pending and one cell to the left otherwise. If the cell found is the right half of a wide
  // glyph, the mark moves one further left, to the half that holds the symbol.
  if (w == 0) {
    std::uint16_t x = pending_wrap_ ? x_ : x_ > 0 ? x_ - 1 : 0;
    if (!pending_wrap_ && x_ == 0) {
      faults_.push_back("zero-width mark with nothing before it");
      return;
    }
    if (cell(x, y_).width == 0 && x > 0) --x;
    cell(x, y_).symbol += text;
    return;
  }
  auto wrap = [&] {
    x_ = 0;
    pending_wrap_ = false;
    if (y_ + 1 < height_) {
      ++y_;
      return;
    }
    // On the bottom row the screen scrolls instead: the top row is dropped, a default row is added
    // below and y_ stays.
    cells_.erase(cells_.begin(), cells_.begin() + width_);
    cells_.resize(std::size_t{width_} * height_);
  };
  // The wrap waits for the next glyph that takes up a column, so filling the last cell of the
  // bottom row does not scroll by itself.
  if (pending_wrap_) wrap();
  if (w == 2 && x_ + 1 >= width_) {
    faults_.push_back("wide glyph in the last column");
    blank(x_, y_);
    wrap();
  }
  auto& here = cell(x_, y_);
  // Overwriting one half of a wide glyph leaves the other half without meaning, so it is blanked.
  // When the new glyph is wide too, its own right half replaces the old one below.
  if (here.width == 0 && x_ > 0) blank(x_ - 1, y_);
  if (here.width == 2 && w == 1) blank(x_ + 1, y_);
  here = {text, static_cast<std::uint8_t>(w), sgr_};
  if (w == 2) {
    auto& right = cell(x_ + 1, y_);
    // The right half may land on the left half of another wide glyph, whose remaining half at x_ +
    // 2 is then blanked.
    if (right.width == 2 && x_ + 2 < width_) blank(x_ + 2, y_);
    right = {"", 0, sgr_};
  }
  // With a width of 80, a narrow glyph at column 79 gives 79 + 1 >= 80: the cursor stays on 79 and
  // the wrap is noted for later.
  if (x_ + w >= width_) {
    x_ = width_ - 1;
    pending_wrap_ = true;
  } else {
    x_ = static_cast<std::uint16_t>(x_ + w);
  }
}

// Cleared cells take the current background but no other style, and the cursor stays where it is.
void Emulator::clear() {
  EmulatedCell blank_cell;
  blank_cell.style.bg = sgr_.bg;
  std::fill(cells_.begin(), cells_.end(), blank_cell);
}

void Emulator::control(std::string_view params, char final_byte, bool private_mode) {
  auto fault = [&] {
    faults_.push_back(
        fmt::format("sequence \\x1b[{}{}{}", private_mode ? "?" : "", params, final_byte));
  };
  if (private_mode) {
    bool on = final_byte == 'h';
    if (final_byte != 'h' && final_byte != 'l') return fault();
    // The parameters are compared as a whole, so several modes in one sequence count as a fault.
    if (params == "25") {
      cursor_visible_ = on;
    } else if (params == "1049") {
      // One grid serves both screens, so entering and leaving alike wipe it.
      alternate_ = on;
      clear();
    } else if (params == "2004") {
      bracketed_paste_ = on;
    } else {
      fault();
    }
    return;
  }
  switch (final_byte) {
    case 'H': {
      auto n = numbers(params);
      // Positions count from 1, and a missing or zero number means 1: "5;10" gives y_ 4 and x_ 9.
      // Numbers beyond the screen are cut to the last row or column.
      int row = n.size() > 0 && n[0] > 0 ? n[0] : 1;
      int col = n.size() > 1 && n[1] > 0 ? n[1] : 1;
      y_ = static_cast<std::uint16_t>(std::min(row, int{height_}) - 1);
      x_ = static_cast<std::uint16_t>(std::min(col, int{width_}) - 1);
      pending_wrap_ = false;
      return;
    }
    case 'J':
      if (params == "2") return clear();
      return fault();
    case 'm':
      return sgr(params);
    default:
      return fault();
  }
}

void Emulator::sgr(std::string_view params) {
  auto n = numbers(params);
  for (std::size_t i = 0; i < n.size(); ++i) {
    int code = n[i];
    // Reads the colour after code 38 or 48, as 5;n or 2;r;g;b, and leaves i on its last number so
    // that the loop steps past it: for "38;2;1;2;3" i goes from 0 to 4 and the colour is kRgb |
    // 0x010203. A malformed colour ends the whole sequence, since the numbers left could be
    // mistaken for codes.
    auto extended = [&](TermColor& target) {
      if (i + 1 < n.size() && n[i + 1] == 5 && i + 2 < n.size()) {
        target = k256 | n[i + 2];
        i += 2;
      } else if (i + 1 < n.size() && n[i + 1] == 2 && i + 4 < n.size()) {
        target = kRgb | (n[i + 2] << 16) | (n[i + 3] << 8) | n[i + 4];
        i += 4;
      } else {
        faults_.push_back(fmt::format("sgr {}", params));
        i = n.size();
      }
    };
    if (code == 0)
      sgr_ = {};
    else if (code == 1)
      sgr_.modifiers |= kBold;
    else if (code == 3)
      sgr_.modifiers |= kItalic;
    else if (code == 4)
      sgr_.modifiers |= kUnderlined;
    else if (code == 22)
      sgr_.modifiers &= ~kBold;
    else if (code == 23)
      sgr_.modifiers &= ~kItalic;
    else if (code == 24)
      sgr_.modifiers &= ~kUnderlined;
    else if (code >= 30 && code <= 37)
      sgr_.fg = k8 | (code - 30);
    else if (code == 38)
      extended(sgr_.fg);
    else if (code == 39)
      sgr_.fg = kDefaultColor;
    else if (code >= 40 && code <= 47)
      sgr_.bg = k8 | (code - 40);
    else if (code == 48)
      extended(sgr_.bg);
    else if (code == 49)
      sgr_.bg = kDefaultColor;
    else
      faults_.push_back(fmt::format("sgr {}", params));
  }
}

std::string Emulator::text() const {
  std::string out;
  for (std::uint16_t y = 0; y < height_; ++y) {
    std::string row;
    // The right half of a wide glyph has an empty symbol, so the glyph appears once and the text
    // has fewer characters than columns.
    for (std::uint16_t x = 0; x < width_; ++x) row += at(x, y).symbol;
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out += row;
    out += '\n';
  }
  return out;
}

// Styles go through term_style for the given mode, so the result can be compared directly with
// cells().
std::vector<EmulatedCell> Emulator::expected(const Buffer& buf, ColorMode mode) {
  std::vector<EmulatedCell> out;
  out.reserve(buf.cells().size());
  for (const auto& c : buf.cells())
    out.push_back({std::string(c.symbol()), c.width(), term_style(c.style, mode)});
  return out;
}

}  // namespace tessild::tui::term
