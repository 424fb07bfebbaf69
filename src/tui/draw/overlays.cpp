/*
 * Draws the popups for choosing an agent, typing a custom command, confirming a removal and
 * approving a pairing. Each one sizes a centred area, has draw_popup paint the frame and give back
 * the inner rectangle, and then writes its lines there. They only show state handed to them, such
 * as the chooser position, the typed input or the pairing record. The pairing popup also depends
 * on the clock and the tick counter, so its countdown and spinner move only as the frame is
 * redrawn.
 */
#include "tui/draw/overlays.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "api/pairing.hpp"
#include "base/text.hpp"
#include "tui/draw/overview.hpp"
#include "tui/draw/palette.hpp"
#include "tui/term/widgets.hpp"

namespace tessild::tui::draw {
namespace {

using term::Line;
using term::Span;

// Stops at 65535 instead of wrapping, so a huge count cannot turn into a tiny popup size.
std::uint16_t clamp16(std::size_t n) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF));
}

}  // namespace

// Rounds down: 119 seconds left give 1 and 59 give 0, so 0 can mean "under a minute" as well as
// "expired".
std::int64_t minutes_left(const json::Timestamp& now, const json::Timestamp& expires_at) {
  return std::max<std::int64_t>(whole_seconds_between(now, expires_at), 0) / 60;
}

void draw_agent_chooser(term::Frame& frame, std::span<const agent::DetectedAgent> agents,
                        std::size_t position) {
  // The content needs the agent count plus 6 lines; the rest of the 14 is room for the frame and
  // spare space. Three agents give a height of 17, and from ten agents on it stays at 24.
  auto area = popup_area(frame.area(), 62, clamp16(std::min<std::size_t>(agents.size() + 14, 24)));
  auto inner = draw_popup(frame.buffer(), area, "Choose an agent", palette::kAccent);
  auto marker = [&](std::size_t i) { return i == position ? "▸ " : "  "; };
  auto row_style = [&](std::size_t i) { return i == position ? accent().bold() : term::Style{}; };
  term::Text lines;
  lines.emplace_back("Detected agents are ready to launch.", muted());
  lines.emplace_back();
  if (agents.empty()) {
    lines.emplace_back("No known agents detected on PATH.", warning());
  } else {
    for (std::size_t i = 0; i < agents.size(); ++i) {
      Line line{Span(marker(i) + pad_right(agents[i].name, 20), row_style(i))};
      if (agents[i].note) line.spans.emplace_back(std::string(*agents[i].note), muted());
      lines.push_back(std::move(line));
    }
    lines.emplace_back();
  }
  // With no agents detected this entry is at position 0, so it is the one marked when the chooser
  // stands at its start.
  lines.emplace_back(fmt::format("{}Custom command...", marker(agents.size())),
                     row_style(agents.size()));
  lines.emplace_back();
  lines.push_back(Line{key_cap("?", palette::kAccent, palette::kAccentInk),
                       Span(" Bring your own agent guide", muted())});
  draw_lines(frame, std::move(lines), inner);
}

void draw_custom_command_popup(term::Frame& frame, const TextInput& input) {
  auto area = popup_area(frame.area(), 66, 10);
  auto inner = draw_popup(frame.buffer(), area, "Custom ACP agent", palette::kAccent);
  draw_lines(frame, {Line("Command to run via ACP", muted())}, inner);
  // The input sits on the third inner row; in a popup squeezed below that it would be drawn
  // outside the box, so only the prompt is shown.
  if (inner.height < 3) return;
  const term::Rect field{inner.x, static_cast<std::uint16_t>(inner.y + 2), inner.width, 1};
  if (!input.value.empty()) {
    input_line_with_cursor(frame, input, field, accent());
    return;
  }
  // The placeholder is shown, never typed: the cursor stays before it.
  draw_lines(frame, {Line("hermes acp", muted().italic())}, field);
  // The branch above leaves the cursor to input_line_with_cursor; here it has to be set by hand.
  frame.set_cursor(field.x, field.y);
}

void draw_remove_confirm(term::Frame& frame, const App& app) {
  auto area = popup_area(frame.area(), 52, 9);
  auto inner = draw_popup(frame.buffer(), area, "Remove harness", palette::kError);
  // The record may be absent, in which case general words replace the name in the question.
  const auto& harness = app.dashboard.harness;
  term::Text lines;
  lines.emplace_back();
  lines.push_back(
      Line{Span("Remove "), Span(harness ? harness->name : "this harness", bold()), Span("?")});
  lines.emplace_back("Agents bound to it stop running until it is re-paired.", muted());
  lines.emplace_back();
  lines.push_back(
      Line{key_cap("y", palette::kError), Span(" remove   "), key_cap("esc"), Span(" keep")});
  draw_lines(frame, std::move(lines), inner, term::Alignment::Center);
}

void draw_pairing_popup(term::Frame& frame, const App& app,
                        const records::CreatedPairing& pairing) {
  static constexpr std::array<std::string_view, 8> kSpinner = {"⠋", "⠙", "⠹", "⠸",
                                                               "⠼", "⠴", "⠦", "⠧"};
  std::string link = api::pairing_approval_url(app.config(), pairing.code);
  // The width follows the link, counted in code points rather than bytes, plus 12 columns, 8 of
  // which are the "  link  " label. A link of 50 gives 62. It has to be measured before the link
  // is moved into its line below.
  auto area = popup_area(frame.area(), clamp16(text::code_point_count(link) + 12), 12);
  auto inner = draw_popup(frame.buffer(), area, "Pair tessild", palette::kAccent);
  const auto minutes = minutes_left(app.env.utc_now(), pairing.expires_at);
  term::Text lines;
  lines.emplace_back();
  lines.push_back(Line{Span("  code  ", muted()), Span(pairing.code, accent().bold()),
                       Span("   (c to copy)", muted())});
  lines.push_back(
      Line{Span("  link  ", muted()), Span(std::move(link), term::Style{}.underlined())});
  lines.emplace_back();
  lines.emplace_back("  Open the approval page and confirm the code matches,", muted());
  lines.emplace_back("  then pair tessild.", muted());
  lines.emplace_back();
  // The tick picks the spinner frame; the 8 here must stay equal to the size of kSpinner, or
  // frames would be skipped or read past its end.
  lines.push_back(
      Line{Span("  "), Span(std::string(kSpinner[app.tick % 8]), accent()),
           Span(fmt::format(" Waiting for approval · Expires in {} min", minutes), muted())});
  draw_lines(frame, std::move(lines), inner);
}

}  // namespace tessild::tui::draw
