/*
 * Draws the Config and Logs tabs. The Config tab is split in two: the editable local settings on
 * top, scrolled to keep the selected row in view, and the read-only machine block below, whose
 * line count is worked out first because it fixes the height left for the settings. The settings
 * rows go straight into the frame's buffer at computed positions, while the machine block and the
 * log are rendered as paragraphs. Log lines are coloured one by one from their text.
 */
#include "tui/draw/config_logs.hpp"

#include <optional>

#include <fmt/format.h>

#include "api/pairing.hpp"
#include "tui/draw/palette.hpp"
#include "tui/log_buffer.hpp"
#include "tui/settings_form.hpp"
#include "tui/term/widgets.hpp"
#include "tui/text_input.hpp"

namespace tessild::tui::draw {

// "Name" is padded to 14 columns, so its value starts at column 16, counted from 0. "Permission
// bypass" has 17 characters, which with the indent and the added blank puts its value at column
// 20.
term::Line settings_label_line(std::string_view label, term::Span value) {
  std::string text = "  " + pad_right(label, 14);
  // "Permission bypass" is wider than the column: keep a blank before its value.
  if (!text.ends_with(' ')) text += ' ';
  return term::Line{term::Span(std::move(text), muted()), std::move(value)};
}

// "ERROR" is looked for first, so a line holding both words is shown as an error. The style is
// settled before the line is moved from.
term::Line style_log_line(std::string line) {
  term::Style style = line.find("ERROR") != std::string::npos  ? error()
                      : line.find("WARN") != std::string::npos ? warning()
                                                               : muted();
  return term::Line(std::move(line), style);
}

std::vector<term::Line> styled_log_lines(std::vector<std::string> lines) {
  std::vector<term::Line> out;
  out.reserve(lines.size());
  for (auto& line : lines) out.push_back(style_log_line(std::move(line)));
  return out;
}

}  // namespace tessild::tui::draw

namespace tessild::tui::draw {
namespace {

using term::Line;
using term::Span;

// Gives five lines with a harness record and three without; draw_config_tab reserves exactly as
// many rows as this returns. The width serves only the heading.
term::Text machine_lines(const App& app, std::uint16_t width) {
  term::Text lines;
  lines.push_back(section_heading("Machine", "set on the web", width));
  if (const auto& harness = app.dashboard.harness) {
    lines.push_back(settings_label_line("Name", Span(harness->name)));
    lines.push_back(settings_label_line(
        "Access", harness->shared_team_ids.empty()
                      ? Span("Private")
                      : Span("Team · teammates can command agents on this machine", warning())));
    lines.push_back(settings_label_line(
        "Permission bypass",
        harness->allow_permission_bypass
            ? Span("On · agents run commands and edit files without approval", warning())
            : Span("Off (always prompt)")));
  } else {
    lines.emplace_back("  Shown once this harness is paired and reachable.", muted());
  }
  lines.push_back(Line{Span("  Change these on the web: ", muted()),
                       Span(api::machine_settings_url(app.config()), accent())});
  return lines;
}

void draw_settings_rows(term::Frame& frame, const App& app, const term::Rect& area) {
  if (area.empty()) return;
  auto rows = visible_settings_rows(app.config());
  const bool trovik = rows.size() > 2;
  auto visual_line = [&](std::size_t i) { return trovik && i >= 2 ? i + 2 : i; };
  const bool has_selection = app.settings_row < rows.size();
  std::size_t offset = 0;
  if (has_selection && visual_line(app.settings_row) + 1 > area.height)
    offset = visual_line(app.settings_row) + 1 - area.height;
  // The row's top, or nothing when it is scrolled away or below the area.
  auto row_y = [&](std::size_t line) -> std::optional<std::uint16_t> {
    // The first test must stay first: for a line above the window the unsigned subtraction would
    // wrap around.
    if (line < offset || line - offset >= area.height) return std::nullopt;
    return static_cast<std::uint16_t>(area.y + (line - offset));
  };
  term::Buffer& buf = frame.buffer();
  if (trovik)
    if (auto y = row_y(3))
      term::draw_line(buf, section_heading("Trovik", "each session in its own tab", area.width),
                      area.x, *y, area.width);
  const auto* editing = std::get_if<app_mode::EditField>(&app.mode);
  // 16 is the two columns of the marker plus the 14 of the label. An area no wider than that gets
  // a value width of 0, and only the labels are drawn.
  const std::uint16_t value_x = static_cast<std::uint16_t>(area.x + 16);
  const std::uint16_t value_width = area.width > 16 ? area.width - 16 : 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto y = row_y(visual_line(i));
    // Goes on instead of stopping, since rows scrolled off the top come before the visible ones.
    if (!y) continue;
    const bool selected = has_selection && i == app.settings_row;
    std::string label = selected ? "▸ " : "  ";
    label += pad_right(settings_row_label(rows[i]), 14);
    term::draw_line(buf, Line(std::move(label), selected ? accent().bold() : term::Style{}), area.x,
                    *y, area.width);
    if (value_width == 0) continue;
    const term::Rect value{value_x, *y, value_width, 1};
    // The row being edited shows the text typed so far, not the stored value, and takes the
    // cursor.
    if (editing && editing->row == i) {
      input_line_with_cursor(frame, editing->input, value, accent());
      continue;
    }
    std::string text = settings_row_value(rows[i], app.config());
    term::draw_line(buf, text.empty() ? Line("(unset)", muted().italic()) : Line(std::move(text)),
                    value.x, value.y, value.width);
  }
}

}  // namespace

void draw_config_tab(term::Frame& frame, const App& app, const term::Rect& area) {
  auto block = titled_block(fmt::format("tessild.toml  ·  {}", app.config_path.string()));
  frame.render(block, area);
  // Clipped to the frame first, because draw_settings_rows turns this rectangle into buffer
  // positions itself.
  const term::Rect inner = block.inner(area.intersection(frame.area()));
  term::Text machine = machine_lines(app, inner.width);
  using C = term::Constraint;
  // The machine block and the blank line above it have fixed heights; the settings rows take what
  // is left, possibly nothing.
  auto parts =
      term::split(inner, term::Direction::Vertical,
                  {C::min(0), C::length(1), C::length(static_cast<std::uint16_t>(machine.size()))});
  draw_settings_rows(frame, app, parts[0]);
  frame.render(term::Paragraph{.text = std::move(machine)}, parts[2]);
}

void draw_logs(term::Frame& frame, const App& app, const term::Rect& area) {
  // Two lines go to the block's top and bottom: a height of 10 asks for 8 lines. Small areas ask
  // for one, which also keeps the subtraction from wrapping at heights below 2.
  const std::size_t n = area.height > 3 ? area.height - 2u : 1u;
  auto lines = styled_log_lines(log_buffer_lines(app.log_buffer, n));
  if (lines.empty())
    lines.emplace_back("Nothing logged yet - triggers and dials show up here.", muted());
  auto block = titled_block("Daemon logs");
  if (app.update_log_file)
    block.bottom_title =
        Line(fmt::format(" Update history: {} ", app.update_log_file->string()), muted());
  frame.render(term::Paragraph{.text = std::move(lines), .block = std::move(block)}, area);
}

}  // namespace tessild::tui::draw
