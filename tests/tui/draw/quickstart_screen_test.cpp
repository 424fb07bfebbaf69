/*
 * Checks the quickstart screen by drawing a QuickstartState into a buffer and reading back the
 * card, its panels, the cursor and the key hints. A test sets the focus, the chosen agent, the
 * message or an open input on the state; draw() renders it and keeps the cursor. Positions are
 * then found by searching for border characters and titles, and stored snapshots cover the rest of
 * the screen. One test builds its state with quickstart_from_config, and one checks the agent rows
 * without drawing.
 */
#include <gtest/gtest.h>

#include "tui/draw/quickstart_screen.hpp"
#include "tui/quickstart.hpp"
#include "tui/snapshot_support.hpp"

namespace tessild::tui {
namespace {

namespace qf = quickstart_focus;
namespace qi = quickstart_input;
using agent::AgentKind;
using agent::DetectedAgent;
using term::Buffer;
using term::Frame;
using term::Rect;

const std::filesystem::path kConfigPath = "/home/op/.tessild/tessild.toml";

std::vector<DetectedAgent> two_agents() {
  return {
      {.command = "hermes", .args = {"acp"}, .name = "Hermes Agent", .kind = AgentKind::Hermes},
      {.command = "/home/op/.tessild/adapters/claude/bin/claude-agent-acp",
       .name = "Claude Code",
       .note = "via npm ACP adapter",
       .kind = AgentKind::ClaudeCode},
  };
}

QuickstartState state_with(std::vector<DetectedAgent> agents) {
  QuickstartState state;
  state.agents = std::move(agents);
  state.workspace = "/home/op/work";
  return state;
}

struct Drawn {
  Buffer buffer;
  std::optional<term::Position> cursor;
};

Drawn draw(const QuickstartState& state, std::uint16_t w, std::uint16_t h) {
  Drawn d{Buffer(Rect{0, 0, w, h}), std::nullopt};
  Frame frame(d.buffer);
  // Left of "::" only namespaces and types are looked up, so draw:: reaches the namespace although
  // this function has the same name.
  draw::draw_quickstart(frame, state, kConfigPath);
  // Copied out because the frame ends with this call.
  d.cursor = frame.cursor();
  return d;
}

// The rectangle of the double-bordered card, found by its corners.
Rect card_of(const Buffer& buf) {
  const Rect a = buf.area();
  for (std::uint16_t y = 0; y < a.height; ++y)
    for (std::uint16_t x = 0; x < a.width; ++x) {
      if (buf.at(x, y).symbol() != "╔") continue;
      // Both walks stop at the buffer's edge, so a card with a missing corner cannot lead to a
      // read outside it.
      std::uint16_t right = x, bottom = y;
      while (right < a.width && buf.at(right, y).symbol() != "╗") ++right;
      while (bottom < a.height && buf.at(x, bottom).symbol() != "╚") ++bottom;
      return Rect{x, y, static_cast<std::uint16_t>(right - x + 1),
                  static_cast<std::uint16_t>(bottom - y + 1)};
    }
  return {};
}

std::string row_text(const Buffer& buf, std::uint16_t y) {
  std::string s;
  for (std::uint16_t x = 0; x < buf.area().width; ++x) s += buf.at(x, y).symbol();
  return s;
}

// The column where the text starts on row y, if it shows there.
std::optional<std::size_t> column_of(const Buffer& buf, std::uint16_t y, std::string_view text) {
  const std::string row = row_text(buf, y);
  auto at = row.find(text);
  if (at == std::string::npos) return std::nullopt;
  // find() counts bytes, but a border character such as │ takes three bytes and one column, so the
  // text before the match is measured instead.
  return term::display_width(std::string_view(row).substr(0, at));
}

// Looks at one row at a time: text that runs on to a second row is not found.
bool shows(const Buffer& buf, std::string_view text) {
  for (std::uint16_t y = 0; y < buf.area().height; ++y)
    if (row_text(buf, y).find(text) != std::string::npos) return true;
  return false;
}

TEST(QuickstartDraw, StandardTerminal) {
  auto state = state_with(two_agents());
  // Agent 0 is chosen while row 1 has the focus, so the two marks fall on different rows.
  state.chosen = state.agents[0];
  state.focus = qf::AgentRow{1};
  state.set_message("Installing @agentclientprotocol/claude-agent-acp@0.73.0...", false);
  auto d = draw(state, 80, 24);
  // 24 rows leave 22 for the card, too few for vertical padding.
  EXPECT_EQ(card_of(d.buffer), (Rect{1, 1, 78, 22}));
  // Column 4 is the card's x of 1, one border and two columns of padding; row 2 lies directly
  // under the top border.
  EXPECT_EQ(column_of(d.buffer, 2, " TESSIL "), 4u);
  // No input is open, so no cursor is set.
  EXPECT_FALSE(d.cursor);
  EXPECT_SNAPSHOT("quickstart_80x24", d.buffer);
}

TEST(QuickstartDraw, PaddedCardAt30Rows) {
  auto state = state_with(two_agents());
  state.focus = qf::WorkspaceRow{};
  // The value has 13 characters, 18 bytes and 15 columns, so counting anything but columns would
  // put the cursor elsewhere.
  state.input = qi::WorkspaceInput{new_text_input("/home/op/作業-ü")};
  auto d = draw(state, 80, 30);
  EXPECT_EQ(card_of(d.buffer), (Rect{1, 1, 78, 28}));
  // One row of padding above the header.
  EXPECT_EQ(row_text(d.buffer, 2).find("TESSIL"), std::string::npos);
  EXPECT_NE(row_text(d.buffer, 3).find("TESSIL"), std::string::npos);
  ASSERT_TRUE(d.cursor);
  // Behind the value's 15 columns (two of them wide), from column 17 of the row.
  EXPECT_EQ(d.cursor->x, 4 + 16 + 15);
  EXPECT_TRUE(shows(d.buffer, " Enter save   Esc cancel "));
  EXPECT_SNAPSHOT("quickstart_80x30", d.buffer);
}

TEST(QuickstartDraw, WideTerminalKeepsTheCardItsSize) {
  auto state = state_with(two_agents());
  state.chosen =
      DetectedAgent{.command = "my-agent", .args = {"--stdio"}, .name = "Custom command"};
  state.focus = qf::CreateButton{};
  state.set_message("Workspace does not exist: /home/op/gone", true);
  auto d = draw(state, 200, 60);
  const Rect card = card_of(d.buffer);
  // The card stops growing at 84 by 38 and is centred: (200 - 84) / 2 = 58 and (60 - 38) / 2 = 11.
  EXPECT_EQ(card, (Rect{58, 11, 84, 38}));
  // The button is 22 columns wide, centred in the row.
  std::uint16_t button_top = 0;
  for (std::uint16_t y = card.y; y < card.bottom(); ++y)
    if (row_text(d.buffer, y).find("╭────────────────────╮") != std::string::npos) button_top = y;
  // The card starts at row 11, so 0 can stand for not found.
  ASSERT_NE(button_top, 0);
  // 58 + (84 - 22) / 2 = 89.
  EXPECT_EQ(column_of(d.buffer, button_top, "╭"), 89u);
  EXPECT_TRUE(shows(d.buffer, "Custom: my-agent"));
  EXPECT_SNAPSHOT("quickstart_200x60", d.buffer);
}

TEST(QuickstartDraw, NoAgentsAndTheEmptyCommandInput) {
  auto state = state_with({});
  state.input = qi::CustomCommandInput{};
  auto d = draw(state, 80, 24);
  EXPECT_TRUE(shows(d.buffer, "│ No supported agent harnesses found on PATH"));
  // The panel is three rows: the message row between two borders.
  std::uint16_t title_row = 0;
  for (std::uint16_t y = 0; y < 24; ++y)
    if (row_text(d.buffer, y).find(" Discovered ") != std::string::npos) title_row = y;
  ASSERT_NE(title_row, 0);
  EXPECT_NE(row_text(d.buffer, title_row + 2).find("╰"), std::string::npos);
  EXPECT_NE(row_text(d.buffer, title_row + 3).find(" Custom "), std::string::npos);
  // The placeholder, with the cursor on its first column.
  const std::string custom_row = row_text(d.buffer, title_row + 4);
  EXPECT_NE(custom_row.find("▸ ○ hermes acp"), std::string::npos) << custom_row;
  ASSERT_TRUE(d.cursor);
  // 4 columns lead to the panel, 2 are its border and padding, and 4 are "▸ ○ ".
  EXPECT_EQ(*d.cursor, (term::Position{4 + 2 + 4, static_cast<std::uint16_t>(title_row + 4)}));
  EXPECT_TRUE(shows(d.buffer, " Enter save   Esc back "));
  EXPECT_SNAPSHOT("quickstart_no_agents", d.buffer);
}

TEST(QuickstartDraw, TinyTerminal) {
  auto state = state_with(two_agents());
  auto d = draw(state, 20, 5);
  EXPECT_EQ(card_of(d.buffer), (Rect{1, 1, 18, 3}));
  EXPECT_SNAPSHOT("quickstart_20x5", d.buffer);
  // These sizes are drawn with an input open and nothing is compared: layout and cursor only have
  // to cope with next to no room.
  for (auto [w, h] : {std::pair{1, 1}, {2, 2}, {3, 40}, {120, 3}}) {
    auto small = state_with(two_agents());
    small.input = qi::WorkspaceInput{new_text_input("/w")};
    draw(small, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
  }
}

TEST(QuickstartDraw, ALongListIsCutAndThePathRowNeedsRoom) {
  // Display names are views; these outlive the state.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (int i = 1; i <= 11; ++i) v.push_back("Agent " + std::to_string(i));
    return v;
  }();
  std::vector<DetectedAgent> agents;
  for (const auto& name : names)
    agents.push_back({.command = "a", .name = name, .kind = AgentKind::Hermes});
  auto state = state_with(std::move(agents));
  state.set_message("Opened the bring your own agent guide", false);
  // At 29 rows the card's inner height is 23: header 3 + list 12 + 8 fixed
  // rows fill it, leaving no row for the path; one more row gives it one.
  for (auto [height, path_shown] : {std::pair{29, false}, {30, true}}) {
    auto d = draw(state, 80, static_cast<std::uint16_t>(height));
    std::uint16_t title_row = 0, bottom_row = 0;
    for (std::uint16_t y = 0; y < d.buffer.area().height; ++y) {
      const std::string row = row_text(d.buffer, y);
      if (row.find(" Discovered ") != std::string::npos) title_row = y;
      // Takes the first ╰ below the title, since panels further down have one too.
      if (title_row && !bottom_row && y > title_row && row.find("╰") != std::string::npos)
        bottom_row = y;
    }
    ASSERT_NE(title_row, 0) << height;
    // Ten agents and two borders make 12, so the eleventh is cut.
    EXPECT_EQ(bottom_row - title_row + 1, 12) << height;
    EXPECT_TRUE(shows(d.buffer, "Agent 10 "));
    EXPECT_FALSE(shows(d.buffer, "Agent 11"));
    EXPECT_EQ(shows(d.buffer, kConfigPath.string()), path_shown) << height;
  }
}

// Starts from a config rather than a hand-made state. The command matches neither detected agent,
// so it becomes the custom one, takes both focus and choice, and keeps the blank in its path.
TEST(QuickstartDraw, AConfiguredCustomCommandIsFocusedAndChosen) {
  config::Config config;
  config.harness = {"/opt/agents/my agent", {"--stdio"}, {}};
  config.workspace.path = "/srv/w";
  auto d = draw(quickstart_from_config(config, two_agents()), 80, 24);
  EXPECT_TRUE(shows(d.buffer, "│ ▸ ● Custom: /opt/agents/my agent "));
  EXPECT_TRUE(shows(d.buffer, "│   ○ Hermes Agent "));
  EXPECT_TRUE(shows(d.buffer, " Workspace     /srv/w "));
  EXPECT_TRUE(shows(d.buffer, " ↑↓/jk select   Enter change   ? guide   q quit "));
}

TEST(QuickstartDraw, AgentRows) {
  auto state = state_with(two_agents());
  state.chosen = state.agents[1];
  state.focus = qf::AgentRow{1};
  auto lines = draw::agent_row_line(state);
  ASSERT_EQ(lines.size(), 2u);
  std::vector<std::string> texts;
  for (const auto& line : lines) {
    ASSERT_EQ(line.spans.size(), 4u);
    // The bar marks where the note begins: names are padded to one width so that notes share a
    // column, and an agent without a note still has an empty fourth span.
    texts.push_back(line.spans[0].content + line.spans[1].content + line.spans[2].content + "|" +
                    line.spans[3].content);
  }
  EXPECT_EQ(texts[0], "  ○ Hermes Agent          |");
  EXPECT_EQ(texts[1], "▸ ● Claude Code           |via npm ACP adapter");
  // Row 1 is both chosen and focused. Its name is bold, while the other has neither bold nor a
  // colour of its own.
  EXPECT_TRUE(lines[1].spans[2].style.has(term::kBold));
  EXPECT_FALSE(lines[0].spans[2].style.has(term::kBold));
  EXPECT_FALSE(lines[0].spans[2].style.foreground());
}

}  // namespace
}  // namespace tessild::tui
