// Every screen, tab and overlay at every tiny size and along a single row
// or column: drawn, rendered and replayed without a fault, the cursor (when
// placed) inside the screen.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "support/term/virtual_terminal.hpp"
#include "tui/draw/app_screen.hpp"
#include "tui/draw/quickstart_screen.hpp"
#include "tui/log_buffer.hpp"
#include "tui/quickstart.hpp"

namespace tessild::tui::draw {
namespace {

using namespace test;

// Gives 57 sizes: the 49 pairs with both sides from 0 to 6, then a single column and a single row
// for each of four lengths. Those lengths start at 7, past the grid, so no size comes twice.
std::vector<Size> degenerate_sizes() {
  std::vector<Size> sizes;
  for (std::uint16_t w = 0; w <= 6; ++w)
    for (std::uint16_t h = 0; h <= 6; ++h) sizes.push_back({w, h});
  for (std::uint16_t n : {7, 24, 80, 200}) {
    sizes.push_back({1, n});
    sizes.push_back({n, 1});
  }
  return sizes;
}

// Command and arguments are the same for every agent, so entries differ only by name and note. The
// callers pass literals as notes, so the view stays valid however long the agent is kept.
agent::DetectedAgent agent_named(std::string name, std::optional<std::string_view> note = {}) {
  return {.command = "hermes", .args = {"acp"}, .name = std::move(name), .note = note};
}

// A paired App with something in every tab.
App busy_app() {
  App app = app_with_record();
  hold_core(app, true, true);
  // Each name mixes ASCII with double-width characters, so a narrow column can end in the middle
  // of one.
  for (int i = 0; i < 5; ++i)
    app.dashboard.sessions.push_back(
        session("agent", fmt::format("Session {} 名前", i), "event", 60 * i));
  log_buffer_write(app.log_buffer, "2026-11-10T08:00:00Z  INFO tessild: 起動 a line\n");
  app.detected_agents = {agent_named("Hermes Agent"), agent_named("Claude Code", "via npm")};
  // The line break tests a status that needs more than one row, even where the screen has one or
  // none.
  app.status = "a status\nof two lines";
  app.update_notice = "v2026.12.01.1";
  return app;
}

using Screen = std::function<void(term::Frame&)>;

struct Case {
  std::string name;
  Screen draw;
};

// Each case starts from a fresh state, changes it through its setter and keeps it inside its draw
// function, so no case sees another's changes.
std::vector<Case> every_screen() {
  std::vector<Case> cases;
  auto app_case = [&](std::string name, std::function<void(App&)> set) {
    // The draw function outlives this call, so it must own the App. std::function also needs a
    // callable it can copy, and copies then share this one App, which is drawn again at every
    // size.
    auto app = std::make_shared<App>(busy_app());
    set(*app);
    cases.push_back({std::move(name), [app](term::Frame& f) { draw_app(f, *app); }});
  };
  for (Tab tab : {Tab::Overview, Tab::Sessions, Tab::Config, Tab::Logs})
    app_case(fmt::format("tab {}", static_cast<int>(tab)), [tab](App& a) { a.tab = tab; });
  app_case("unpaired", [](App& a) { a = unpaired_app(); });
  app_case("edit field", [](App& a) {
    a.tab = Tab::Config;
    a.settings_row = 1;
    a.mode = app_mode::EditField{new_text_input("/home/op/作業 and more"), 1};
  });
  app_case("chooser", [](App& a) { a.mode = app_mode::ChooseAgent{1}; });
  // With the list cleared, index 0 is already past its end; the case above has index 1 on the
  // second of two agents.
  app_case("chooser, none detected", [](App& a) {
    a.detected_agents.clear();
    a.mode = app_mode::ChooseAgent{0};
  });
  app_case("custom command, empty", [](App& a) { a.mode = app_mode::EditCustomCommand{}; });
  app_case("custom command, typed", [](App& a) {
    a.mode = app_mode::EditCustomCommand{new_text_input("hermes acp --名前")};
  });
  app_case("remove", [](App& a) { a.mode = app_mode::ConfirmRemove{}; });
  app_case("pairing", [](App& a) {
    records::CreatedPairing p;
    p.code = "WXYZ-2345";
    // A negative age puts the expiry in the future.
    p.expires_at = ago(-600);
    a.mode = app_mode::Pairing{p};
  });

  auto quickstart_case = [&](std::string name, std::function<void(QuickstartState&)> set) {
    auto state = std::make_shared<QuickstartState>();
    state->agents = {agent_named("Hermes Agent"), agent_named("Claude Code", "via npm")};
    state->workspace = "/home/op/work";
    set(*state);
    cases.push_back({std::move(name), [state](term::Frame& f) {
                       draw_quickstart(f, *state, "/home/op/.tessild/tessild.toml");
                     }});
  };
  quickstart_case("quickstart", [](QuickstartState&) {});
  quickstart_case("quickstart, message",
                  [](QuickstartState& s) { s.set_message("refused", true); });
  quickstart_case("quickstart, no agents", [](QuickstartState& s) { s.agents.clear(); });
  quickstart_case("quickstart, custom input", [](QuickstartState& s) {
    // The two agents take rows 0 and 1, so row 2 is the one just after them.
    s.focus = quickstart_focus::AgentRow{2};
    s.input = quickstart_input::CustomCommandInput{new_text_input("hermes acp")};
  });
  quickstart_case("quickstart, empty custom input", [](QuickstartState& s) {
    s.focus = quickstart_focus::AgentRow{2};
    s.input = quickstart_input::CustomCommandInput{};
  });
  quickstart_case("quickstart, workspace input", [](QuickstartState& s) {
    s.focus = quickstart_focus::WorkspaceRow{};
    s.input = quickstart_input::WorkspaceInput{new_text_input("/home/op/作業")};
  });
  quickstart_case("quickstart, button",
                  [](QuickstartState& s) { s.focus = quickstart_focus::CreateButton{}; });
  return cases;
}

TEST(DrawAtEverySize, NoScreenFaultsOrPlacesTheCursorOutside) {
  const auto cases = every_screen();
  for (const auto& c : cases) {
    for (auto size : degenerate_sizes()) {
      SCOPED_TRACE(fmt::format("{} at {}x{}", c.name, size.width, size.height));
      // A new terminal for each size makes every draw a first frame, with nothing left from the
      // size before.
      term::VirtualTerminal vt(size.width, size.height);
      std::optional<term::Position> cursor;
      auto drawn = vt.draw([&](term::Frame& f) {
        // The cursor is read only after drawing, and copied out because the frame is at hand only
        // in this callback.
        c.draw(f);
        cursor = f.cursor();
      });
      ASSERT_TRUE(drawn);
      // The message is evaluated only when the check fails, so front() is never called on an empty
      // list.
      EXPECT_TRUE(vt.emulator().faults().empty()) << vt.emulator().faults().front();
      // The cells the emulator ended up with must match those worked out directly from the drawn
      // buffer.
      EXPECT_EQ(vt.emulator().cells(),
                term::Emulator::expected(vt.buffer(), term::ColorMode::TrueColor));
      // No cursor at all is fine. At width or height 0 no position from 0 up passes, so a screen
      // without cells must leave it unset.
      if (cursor) {
        EXPECT_LT(cursor->x, size.width);
        EXPECT_LT(cursor->y, size.height);
      }
    }
  }
}

}  // namespace
}  // namespace tessild::tui::draw
