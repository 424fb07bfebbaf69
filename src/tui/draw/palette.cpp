#include "tui/draw/palette.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "tui/term/buffer.hpp"

namespace tessild::tui::draw {

void draw_lines(term::Frame& frame, term::Text lines, const term::Rect& area,
                term::Alignment alignment) {
  frame.render(term::Paragraph{.text = std::move(lines), .alignment = alignment}, area);
}

term::Block titled_block(std::string_view title) {
  std::string t = " ";
  t += title;
  t += ' ';
  return term::Block{.borders = term::BorderType::Rounded,
                     .border_style = fg(palette::kBorder),
                     .style = panel_style(),
                     .title = term::Line(std::move(t), accent().bold()),
                     .padding = term::Padding::horizontal(1)};
}

term::Block popup_block(std::string_view title, term::Rgb color) {
  std::string t = " ";
  t += title;
  t += ' ';
  return term::Block{.borders = term::BorderType::Double,
                     .border_style = fg(color),
                     .style = panel_style(),
                     .title = term::Line(std::move(t), fg(color).bold()),
                     .padding = term::Padding::uniform(1)};
}

term::Rect popup_area(const term::Rect& screen, std::uint16_t max_width, std::uint16_t max_height) {
  auto less_two = [](std::uint16_t n) { return static_cast<std::uint16_t>(n > 2 ? n - 2 : 0); };
  std::uint16_t w = std::min(less_two(screen.width), max_width);
  std::uint16_t h = std::min(less_two(screen.height), max_height);
  return term::Rect{static_cast<std::uint16_t>(screen.x + (screen.width - w) / 2),
                    static_cast<std::uint16_t>(screen.y + (screen.height - h) / 2), w, h};
}

term::Rect draw_popup(term::Buffer& buf, const term::Rect& area, std::string_view title,
                      term::Rgb color) {
  term::Clear{}.render(area, buf);
  auto block = popup_block(title, color);
  block.render(area, buf);
  return block.inner(area);
}

term::Line section_heading(std::string_view title, std::string_view subtitle, std::size_t width) {
  term::Line line{term::Span(std::string(title), accent().bold()),
                  term::Span(fmt::format(" {} ", subtitle), muted())};
  std::size_t used = text::code_point_count(title) + text::code_point_count(subtitle) + 2;
  if (width > used) {
    std::string rule;
    rule.reserve((width - used) * 3);
    for (std::size_t i = used; i < width; ++i) rule += "─";
    line.spans.emplace_back(std::move(rule), fg(palette::kBorder));
  }
  return line;
}

term::Span key_cap(std::string_view key, term::Rgb background, term::Rgb ink) {
  return term::Span(fmt::format(" {} ", key), fg(ink).bg(background));
}

std::string pad_right(std::string_view text, std::size_t columns) {
  std::string out(text);
  std::size_t w = term::display_width(text);
  if (w < columns) out.append(columns - w, ' ');
  return out;
}

}  // namespace tessild::tui::draw
