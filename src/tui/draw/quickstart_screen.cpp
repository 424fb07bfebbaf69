#include "tui/draw/quickstart_screen.hpp"

#include <algorithm>

#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "tui/draw/palette.hpp"
#include "tui/quickstart.hpp"
#include "tui/term/widgets.hpp"

namespace tessild::tui::draw {
namespace {

namespace qf = quickstart_focus;
namespace qi = quickstart_input;
namespace palette = draw::palette;
using draw::accent;
using draw::fg;
using draw::good;
using draw::muted;
using draw::warning;
using term::Alignment;
using term::Block;
using term::BorderType;
using term::Constraint;
using term::Line;
using term::Padding;
using term::Paragraph;
using term::Rect;
using term::Span;
using term::Style;

constexpr std::uint16_t kNameColumns = 22;
constexpr std::uint16_t kLabelColumns = 14;
// Where the values of the workspace rows start, after marker and label.
constexpr std::uint16_t kValueColumn = 2 + kLabelColumns;
// Where the custom row's text starts, after marker and dot.
constexpr std::uint16_t kCustomTextColumn = 4;

std::uint16_t less_floor(std::uint16_t a, std::uint16_t b) {
  return a > b ? static_cast<std::uint16_t>(a - b) : 0;
}

// The style of a row's value: accent and bold while it has the focus.
Style focused_style(bool focused) {
  return focused ? accent().bold() : Style{};
}
const char* row_marker(bool focused) {
  return focused ? "▸ " : "  ";
}

// A panel whose title is muted rather than accent.
Block muted_title_panel(const char* title) {
  Block panel = draw::titled_block(title);
  panel.title = Line(panel.title->spans.front().content, muted());
  return panel;
}

Rect from_column(const Rect& row, std::uint16_t offset) {
  auto skip = std::min(offset, row.width);
  return Rect{static_cast<std::uint16_t>(row.x + skip), row.y, less_floor(row.width, skip),
              row.height};
}

void draw_welcome(term::Frame& frame, const QuickstartState& state, const Rect& area) {
  term::Text lines{
      Line{Span(" TESSIL ", fg(palette::kAccentInk).bg(palette::kAccent).bold()), Span("  "),
           Span("Welcome to tessild.", Style{}.bold())},
      Line("Let's get your harness connected.", muted()),
  };
  if (state.message)
    lines.emplace_back(*state.message, state.message_is_error ? draw::error() : good());
  draw_lines(frame, std::move(lines), area);
}

void draw_agent_panel(term::Frame& frame, const QuickstartState& state, const Rect& area) {
  Block panel = muted_title_panel("Discovered");
  frame.render(panel, area);
  Rect inner = panel.inner(area);
  if (state.agents.empty()) {
    draw_lines(frame, {Line("No supported agent harnesses found on PATH", warning())}, inner);
    return;
  }
  draw_lines(frame, agent_row_line(state), inner);
}

void draw_custom_panel(term::Frame& frame, const QuickstartState& state, const Rect& area) {
  Block panel = muted_title_panel("Custom");
  frame.render(panel, area);
  Rect inner = panel.inner(area);
  if (inner.empty()) return;
  Rect row{inner.x, inner.y, inner.width, 1};
  const bool focused = state.on_custom_row();
  const bool custom_chosen = state.custom_chosen();
  draw_lines(
      frame,
      {Line{Span(row_marker(focused), accent()), Span(custom_chosen ? "● " : "○ ", accent())}},
      row);
  Rect text = from_column(row, kCustomTextColumn);
  if (const auto* open = std::get_if<qi::CustomCommandInput>(&state.input)) {
    if (open->input.value.empty()) {
      draw_lines(frame, {Line("hermes acp", muted().italic())}, text);
      if (!text.empty()) frame.set_cursor(text.x, text.y);
    } else {
      input_line_with_cursor(frame, open->input, text, accent());
    }
    return;
  }
  std::string label =
      custom_chosen ? "Custom: " + state.chosen->command : std::string("Custom command...");
  draw_lines(frame, {Line(std::move(label), focused_style(focused))}, text);
}

void draw_workspace_rows(term::Frame& frame, const QuickstartState& state, const Rect& row,
                         const Rect& note) {
  const bool focused = std::holds_alternative<qf::WorkspaceRow>(state.focus);
  draw_lines(frame,
             {Line(std::string(row_marker(focused)) + draw::pad_right("Workspace", kLabelColumns),
                   muted())},
             row);
  Rect value = from_column(row, kValueColumn);
  if (const auto* open = std::get_if<qi::WorkspaceInput>(&state.input)) {
    input_line_with_cursor(frame, open->input, value, accent());
  } else {
    draw_lines(frame, {Line(state.workspace, focused_style(focused))}, value);
  }
  draw_lines(frame, {Line("Name, access, and permissions are set on the web.", muted())},
             from_column(note, kValueColumn));
}

void draw_create_button(term::Frame& frame, const QuickstartState& state, const Rect& row) {
  const std::uint16_t width = std::min<std::uint16_t>(22, row.width);
  Rect box{static_cast<std::uint16_t>(row.x + (row.width - width) / 2), row.y, width, row.height};
  const bool focused = std::holds_alternative<qf::CreateButton>(state.focus);
  Block block{.borders = BorderType::Rounded,
              .border_style = accent(),
              .style = focused ? fg(palette::kAccentInk).bg(palette::kAccent)
                               : accent().bg(palette::kPanelBg)};
  frame.render(block, box);
  draw_lines(frame, {Line("Create and pair", Style{}.bold())}, block.inner(box), Alignment::Center);
}

const char* quickstart_hints(const QuickstartState& state) {
  return std::visit(overloaded{
                        [&](const qi::NoInput&) {
                          if (state.on_custom_row())
                            return " ↑↓/jk select   Enter change   ? guide   q quit ";
                          return " ↑↓/jk select   Enter choose/change   q quit ";
                        },
                        [](const qi::CustomCommandInput&) { return " Enter save   Esc back "; },
                        [](const qi::WorkspaceInput&) { return " Enter save   Esc cancel "; },
                    },
                    state.input);
}

}  // namespace

std::vector<Line> agent_row_line(const QuickstartState& state) {
  const auto* row = std::get_if<qf::AgentRow>(&state.focus);
  std::vector<Line> lines;
  lines.reserve(state.agents.size());
  for (std::size_t i = 0; i < state.agents.size(); ++i) {
    const auto& agent = state.agents[i];
    const bool focused = row && row->index == i;
    const bool chosen = state.chosen && state.chosen->kind == agent.kind;
    lines.push_back(Line{
        Span(row_marker(focused), accent()),
        Span(chosen ? "● " : "○ ", accent()),
        Span(draw::pad_right(std::string(agent.name), kNameColumns), focused_style(focused)),
        Span(std::string(agent.note.value_or("")), muted()),
    });
  }
  return lines;
}

void draw_quickstart(term::Frame& frame, const QuickstartState& state,
                     const std::filesystem::path& config_path) {
  const Rect area = frame.area();
  frame.render(Block{.style = fg(palette::kText).bg(palette::kScreenBg)}, area);

  const auto list_height =
      static_cast<std::uint16_t>(std::clamp<std::size_t>(state.agents.size() + 2, 3, 12));
  const Rect card = draw::popup_area(area, 84, 38);
  // Small terminals give the rows their padding back.
  const std::uint16_t vertical = less_floor(area.height, 2) >= 24 ? 1 : 0;
  Block popup = draw::popup_block("Quickstart", palette::kAccent);
  popup.padding = Padding{2, 2, vertical, vertical};
  frame.render(term::Clear{}, card);
  frame.render(popup, card);
  const Rect inner = popup.inner(card);

  const std::uint16_t header = state.message ? 3 : 2;
  const std::uint16_t path_row = list_height + header + 8 < inner.height ? 1 : 0;
  auto rows = term::split(
      inner, term::Direction::Vertical,
      {Constraint::length(header), Constraint::length(list_height), Constraint::length(3),
       Constraint::fill(1), Constraint::length(1), Constraint::length(1), Constraint::fill(1),
       Constraint::length(3), Constraint::fill(1), Constraint::length(path_row)});
  draw_welcome(frame, state, rows[0]);
  draw_agent_panel(frame, state, rows[1]);
  draw_custom_panel(frame, state, rows[2]);
  draw_workspace_rows(frame, state, rows[4], rows[5]);
  draw_create_button(frame, state, rows[7]);
  if (!rows[9].empty()) {
    draw_lines(frame, {Line(text::utf8_lossy(config_path.native()), muted())}, rows[9],
               Alignment::Right);
  }
  if (card.bottom() < area.bottom()) {
    draw_lines(frame, {Line(quickstart_hints(state), muted())},
               Rect{card.x, card.bottom(), card.width, 1}, Alignment::Center);
  }
}

}  // namespace tessild::tui::draw
