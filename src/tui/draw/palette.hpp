// The control panel's look: its ten colours and the small pieces every
// screen is built from (panel and popup blocks, the centred popup area,
// section headings, key caps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tui/term/frame.hpp"
#include "tui/term/layout.hpp"
#include "tui/term/style.hpp"
#include "tui/term/text.hpp"
#include "tui/term/widgets.hpp"

namespace tessild::tui::draw {

namespace palette {
inline constexpr term::Rgb kAccent = term::rgb(0xF97316);
inline constexpr term::Rgb kAccentInk = term::rgb(0x180D05);  // text on accent
inline constexpr term::Rgb kText = term::rgb(0xFFF8F0);
inline constexpr term::Rgb kScreenBg = term::rgb(0x15110E);
inline constexpr term::Rgb kPanelBg = term::rgb(0x211A14);
inline constexpr term::Rgb kBorder = term::rgb(0x806A55);
inline constexpr term::Rgb kMuted = term::rgb(0xC7B9AB);
inline constexpr term::Rgb kGood = term::rgb(0x4ADE80);
inline constexpr term::Rgb kWarning = term::rgb(0xFFB224);
inline constexpr term::Rgb kError = term::rgb(0xFF6B6B);
}  // namespace palette

// Foreground-only styles of the palette roles.
inline term::Style fg(term::Rgb c) {
  return term::Style{}.fg(c);
}
inline term::Style accent() {
  return fg(palette::kAccent);
}
inline term::Style muted() {
  return fg(palette::kMuted);
}
inline term::Style good() {
  return fg(palette::kGood);
}
inline term::Style warning() {
  return fg(palette::kWarning);
}
inline term::Style error() {
  return fg(palette::kError);
}
inline term::Style bold() {
  return term::Style{}.bold();
}

// Text on the panel background, as inside panels, the header and popups.
inline term::Style panel_style() {
  return fg(palette::kText).bg(palette::kPanelBg);
}

// A panel: rounded borders, " title " at the top left in accent bold, one
// column of padding on each side.
term::Block titled_block(std::string_view title);

// Lines drawn into `area`, cut at its edges; none scrolls.
void draw_lines(term::Frame& frame, term::Text lines, const term::Rect& area,
                term::Alignment alignment = term::Alignment::Left);

// A popup: double borders and " title " in the popup's own colour (accent,
// or error for the remove confirmation), one cell of padding all round.
term::Block popup_block(std::string_view title, term::Rgb color);

// The centred rectangle of a popup of at most max_width x max_height within
// `screen`, always leaving a column and a row free on each side.
term::Rect popup_area(const term::Rect& screen, std::uint16_t max_width, std::uint16_t max_height);

// Clears the popup's rectangle and draws its block there; returns the area
// inside the block.
term::Rect draw_popup(term::Buffer& buf, const term::Rect& area, std::string_view title,
                      term::Rgb color);

// "title" in accent bold, " subtitle " muted, then a rule in the border
// colour filling the line to `width` characters.
term::Line section_heading(std::string_view title, std::string_view subtitle, std::size_t width);

// A key name as " key ", by default in the screen background on muted.
term::Span key_cap(std::string_view key, term::Rgb background = palette::kMuted,
                   term::Rgb ink = palette::kScreenBg);

// The text with blanks added on the right up to `columns` display columns;
// a longer text is returned whole.
std::string pad_right(std::string_view text, std::size_t columns);

}  // namespace tessild::tui::draw
