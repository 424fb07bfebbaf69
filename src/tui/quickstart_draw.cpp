// The Quickstart's screen: one card in the middle of the terminal.
#include <algorithm>

#include "platform/utf8.hpp"
#include "tui/quickstart.hpp"
#include "tui/term/widgets.hpp"

namespace tessild::tui {
namespace {

namespace qf = quickstart_focus;
namespace qi = quickstart_input;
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

// Palette roles.
const term::Rgb kAccent = term::rgb(0xF97316), kAccentInk = term::rgb(0x180D05),
                kText = term::rgb(0xFFF8F0), kScreen = term::rgb(0x15110E),
                kPanel = term::rgb(0x211A14), kBorder = term::rgb(0x806A55),
                kMuted = term::rgb(0xC7B9AB), kGood = term::rgb(0x4ADE80),
                kWarning = term::rgb(0xFFB224), kError = term::rgb(0xFF6B6B);

// Agent names are padded to this width so that their notes line up; a longer name is not cut and
// pushes its own note to the right.
constexpr std::uint16_t kNameColumns = 22;
constexpr std::uint16_t kLabelColumns = 14;
// Where the values of the workspace rows start, after marker and label.
constexpr std::uint16_t kValueColumn = 2 + kLabelColumns;
// Where the custom row's text starts, after marker and dot.
constexpr std::uint16_t kCustomTextColumn = 4;

// Subtraction that stops at 0. Cast back to 16 bits, 1 - 2 would become 65535 and give a rectangle
// far wider than the terminal.
std::uint16_t minus(std::uint16_t a, std::uint16_t b) {
  return a > b ? static_cast<std::uint16_t>(a - b) : 0;
}

std::string pad_to(std::string text, std::size_t columns) {
  // Measured in terminal columns, not bytes, as a character may take several bytes or two columns.
  // Text that is already wide enough comes back unchanged.
  auto width = term::display_width(text);
  if (width < columns) text.append(columns - width, ' ');
  return text;
}

Style accent() {
  return Style{}.fg(kAccent);
}
Style muted() {
  return Style{}.fg(kMuted);
}
// The style of a row's value: accent and bold while it has the focus.
Style focused_style(bool focused) {
  return focused ? accent().bold() : Style{};
}
const char* marker(bool focused) {
  // Both forms take two columns, so a row does not shift when it gains the focus; kValueColumn and
  // kCustomTextColumn count on that width.
  return focused ? "▸ " : "  ";
}

Block list_panel(const char* title) {
  return Block{.borders = BorderType::Rounded,
               .border_style = Style{}.fg(kBorder),
               .style = Style{}.fg(kText).bg(kPanel),
               .title = Line(title, muted()),
               .padding = Padding::horizontal(1)};
}

void draw_text(term::Frame& frame, term::Text text, const Rect& area,
               Alignment alignment = Alignment::Left) {
  frame.render(Paragraph{.text = std::move(text), .alignment = alignment}, area);
}

Rect columns_from(const Rect& row, std::uint16_t offset) {
  // An offset past the row's end gives an empty rectangle at its right edge, not one outside it: a
  // row 10 wide with offset 16 is skipped by 10 and has width 0.
  auto skip = std::min(offset, row.width);
  return Rect{static_cast<std::uint16_t>(row.x + skip), row.y, minus(row.width, skip), row.height};
}

void draw_header(term::Frame& frame, const QuickstartState& state, const Rect& area) {
  term::Text lines{
      Line{Span(" TESSIL ", Style{}.fg(kAccentInk).bg(kAccent).bold()), Span("  "),
           Span("Welcome to tessild.", Style{}.bold())},
      Line("Let's get your harness connected.", muted()),
  };
  // The message is a third line, for which draw_quickstart makes the header 3 rows high instead of
  // 2; the two tests have to agree.
  if (state.message)
    lines.emplace_back(*state.message, Style{}.fg(state.message_is_error ? kError : kGood));
  draw_text(frame, std::move(lines), area);
}

void draw_agents(term::Frame& frame, const QuickstartState& state, const Rect& area) {
  Block panel = list_panel(" Discovered ");
  frame.render(panel, area);
  Rect inner = panel.inner(area);
  if (state.agents.empty()) {
    draw_text(frame, {Line("No supported agent harnesses found on PATH", Style{}.fg(kWarning))},
              inner);
    return;
  }
  draw_text(frame, agent_row_line(state), inner);
}

void draw_custom(term::Frame& frame, const QuickstartState& state, const Rect& area) {
  Block panel = list_panel(" Custom ");
  frame.render(panel, area);
  Rect inner = panel.inner(area);
  // The row below is given a height of 1 by hand, so without this return a panel with no room
  // inside would have text drawn over its border or beyond.
  if (inner.empty()) return;
  Rect row{inner.x, inner.y, inner.width, 1};
  const bool focused = state.on_custom_row();
  const bool custom_chosen = state.chosen && state.chosen->kind == agent::AgentKind::Custom;
  draw_text(frame,
            {Line{Span(marker(focused), accent()), Span(custom_chosen ? "● " : "○ ", accent())}},
            row);
  Rect text = columns_from(row, kCustomTextColumn);
  if (const auto* open = std::get_if<qi::CustomCommandInput>(&state.input)) {
    // An empty input shows a sample command in its place. The sample is not part of the value, so
    // the cursor stands on its first character, and Enter would still submit empty text.
    if (open->input.value.empty()) {
      draw_text(frame, {Line("hermes acp", muted().italic())}, text);
      // With no column left for the text, a cursor set here would lie outside the row.
      if (!text.empty()) frame.set_cursor(text.x, text.y);
    } else {
      input_line_with_cursor(frame, open->input, text, accent());
    }
    return;
  }
  // Only the command is shown, without its arguments; the full line appears when the input is
  // opened.
  std::string label =
      custom_chosen ? "Custom: " + state.chosen->command : std::string("Custom command...");
  draw_text(frame, {Line(std::move(label), focused_style(focused))}, text);
}

void draw_workspace(term::Frame& frame, const QuickstartState& state, const Rect& row,
                    const Rect& note) {
  const bool focused = std::holds_alternative<qf::WorkspaceRow>(state.focus);
  draw_text(frame,
            {Line(std::string(marker(focused)) + pad_to("Workspace", kLabelColumns), muted())},
            row);
  // The marker's 2 columns and the label's 14 put the value at column 16, and the note below is
  // moved by the same amount so that both start in line.
  Rect value = columns_from(row, kValueColumn);
  if (const auto* open = std::get_if<qi::WorkspaceInput>(&state.input)) {
    input_line_with_cursor(frame, open->input, value, accent());
  } else {
    draw_text(frame, {Line(state.workspace, focused_style(focused))}, value);
  }
  draw_text(frame, {Line("Name, access, and permissions are set on the web.", muted())},
            columns_from(note, kValueColumn));
}

void draw_button(term::Frame& frame, const QuickstartState& state, const Rect& row) {
  // At most 22 columns, centred: in a row 80 wide the box starts 29 columns in, and a row narrower
  // than 22 is filled completely.
  const std::uint16_t width = std::min<std::uint16_t>(22, row.width);
  Rect box{static_cast<std::uint16_t>(row.x + (row.width - width) / 2), row.y, width, row.height};
  const bool focused = std::holds_alternative<qf::CreateButton>(state.focus);
  // The focus swaps the colours to dark on the accent, since the button has no marker in front of
  // it as the rows do.
  Block block{.borders = BorderType::Rounded,
              .border_style = accent(),
              .style = focused ? Style{}.fg(kAccentInk).bg(kAccent) : accent().bg(kPanel)};
  frame.render(block, box);
  draw_text(frame, {Line("Create and pair", Style{}.bold())}, block.inner(box), Alignment::Center);
}

const char* key_hints(const QuickstartState& state) {
  // Open inputs are tested before the focus, which stays on its row while an input is open. The
  // other way round, the custom row would promise "q quit" while q is being typed into the
  // command.
  if (std::holds_alternative<qi::CustomCommandInput>(state.input)) return " Enter save   Esc back ";
  if (std::holds_alternative<qi::WorkspaceInput>(state.input)) return " Enter save   Esc cancel ";
  if (state.on_custom_row()) return " ↑↓/jk select   Enter change   ? guide   q quit ";
  return " ↑↓/jk select   Enter choose/change   q quit ";
}

}  // namespace

std::vector<Line> agent_row_line(const QuickstartState& state) {
  const auto* row = std::get_if<qf::AgentRow>(&state.focus);
  std::vector<Line> lines;
  lines.reserve(state.agents.size());
  for (std::size_t i = 0; i < state.agents.size(); ++i) {
    const auto& agent = state.agents[i];
    // The position in the list is the index that AgentRow holds, so the lines must keep the order
    // of state.agents.
    const bool focused = row && row->index == i;
    // The chosen agent is a copy and not an index, so it is recognised by its kind. The focus
    // plays no part: one row can carry the marker while another has the filled dot.
    const bool chosen = state.chosen && state.chosen->kind == agent.kind;
    lines.push_back(Line{
        Span(marker(focused), accent()),
        Span(chosen ? "● " : "○ ", accent()),
        Span(pad_to(std::string(agent.name), kNameColumns), focused_style(focused)),
        Span(std::string(agent.note.value_or("")), muted()),
    });
  }
  return lines;
}

void draw_quickstart(term::Frame& frame, const QuickstartState& state,
                     const std::filesystem::path& config_path) {
  const Rect area = frame.area();
  frame.render(Block{.style = Style{}.fg(kText).bg(kScreen)}, area);

  // One row for each agent and two for the border, between 3 and 12. No agents gives 2, raised to
  // 3 for the line saying that none were found; three agents give 5.
  const auto list_height =
      static_cast<std::uint16_t>(std::clamp<std::size_t>(state.agents.size() + 2, 3, 12));
  // One column is kept free on either side until the card reaches 84: a terminal 80 wide gives a
  // card of 78 starting at column 1, one 200 wide gives 84.
  const std::uint16_t width = std::min<std::uint16_t>(minus(area.width, 2), 84);
  const std::uint16_t height = std::min<std::uint16_t>(minus(area.height, 2), 38);
  const Rect card{static_cast<std::uint16_t>(area.x + (area.width - width) / 2),
                  static_cast<std::uint16_t>(area.y + (area.height - height) / 2), width, height};
  // Small terminals give the rows their padding back.
  const std::uint16_t vertical = minus(area.height, 2) >= 24 ? 1 : 0;
  Block popup{.borders = BorderType::Double,
              .border_style = accent(),
              .style = Style{}.fg(kText).bg(kPanel),
              .title = Line(" Quickstart ", accent().bold()),
              .padding = Padding{2, 2, vertical, vertical}};
  // The order matters, as later drawing covers earlier: first the screen's background, then the
  // emptied card area, its frame, and last the contents.
  frame.render(term::Clear{}, card);
  frame.render(popup, card);
  const Rect inner = popup.inner(card);

  const std::uint16_t header = state.message ? 3 : 2;
  // The 8 is the sum of the fixed rows below the list: 3 for the custom panel, 1 each for
  // workspace and note, 3 for the button. The path is shown only if a row is left over: two agents
  // without a message need 4 + 2 + 8 = 14 rows, ten agents with one need 12 + 3 + 8 = 23.
  const std::uint16_t path_row = list_height + header + 8 < inner.height ? 1 : 0;
  // The parts are used by position below. Parts 3, 6 and 8 are blank and share the spare height,
  // so a constraint added or removed here shifts the indices of the draw calls after it.
  auto rows = term::split(
      inner, term::Direction::Vertical,
      {Constraint::length(header), Constraint::length(list_height), Constraint::length(3),
       Constraint::fill(1), Constraint::length(1), Constraint::length(1), Constraint::fill(1),
       Constraint::length(3), Constraint::fill(1), Constraint::length(path_row)});
  draw_header(frame, state, rows[0]);
  draw_agents(frame, state, rows[1]);
  draw_custom(frame, state, rows[2]);
  draw_workspace(frame, state, rows[4], rows[5]);
  draw_button(frame, state, rows[7]);
  if (!rows[9].empty()) {
    draw_text(frame, {Line(platform::utf8_lossy(config_path.native()), muted())}, rows[9],
              Alignment::Right);
  }
  // The hints stand outside the card, in the row under its border. With 24 rows the card takes 22
  // from row 1, which leaves row 23 for them.
  if (card.bottom() < area.bottom()) {
    draw_text(frame, {Line(key_hints(state), muted())}, Rect{card.x, card.bottom(), card.width, 1},
              Alignment::Center);
  }
}

}  // namespace tessild::tui
