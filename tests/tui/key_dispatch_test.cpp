/*
 * Feeds single keys and whole event batches to an App built on test support and checks the state
 * they leave. Most tests are tables: each case gets a new App in a chosen mode, sends one key
 * through the fixture, and compares a snapshot of the App with the expected one. The key path is
 * handle_key, then the effects it returned, then any clipboard copy, so the snapshot shows the
 * settled result. The later tests go through handle_event and handle_events instead, where the
 * order within a batch, the cut at a quit and the pending browser action matter. Cases in one test
 * share the fixture's config file, so tests that save restore it for each case.
 */
#include "tui/key_dispatch.hpp"

#include <gtest/gtest.h>

#include "tui/app_support.hpp"
#include "tui/event_loop.hpp"
#include "tui/loop_support.hpp"
#include "tui/panel_support.hpp"
#include "tui/update.hpp"

namespace tessild::tui::key_dispatch_test {
namespace {

using app_testing::AppFixture;
using panel_testing::alt;
using panel_testing::ctrl;
using panel_testing::press;
using panel_testing::read_text;
using term::Key;
using term::KeyEvent;

// Indexes of the alternatives in the AppMode variant, compared with app.mode.index(). They must
// follow the variant's order: inserting or moving an alternative shifts the numbers here too.
constexpr std::size_t kIdle = 0, kEditField = 1, kChoose = 2, kCustom = 3, kInstalling = 4,
                      kConfirm = 5, PAIRING = 6;

// Labels a key in failure messages. Ctrl hides Alt when both are set, Shift is not shown, and the
// cast to char suits ASCII only: ctrl(U'q') gives "Ctrl+q".
std::string name_of(const KeyEvent& k) {
  std::string out = k.ctrl ? "Ctrl+" : k.alt ? "Alt+" : "";
  if (k.code.key == Key::Char) return out + static_cast<char>(k.code.ch);
  return out + "key " + std::to_string(static_cast<int>(k.code.key));
}

// The App's state that a key can change.
struct Seen {
  // The defaults from here on describe an App that fresh() made in Idle and no key has changed. A
  // case therefore names just what differs, and {} means Idle, Overview, row 0, no quit and no
  // action.
  std::size_t mode = kIdle;
  Tab tab = Tab::Overview;
  std::size_t row = 0;
  bool quit = false;
  std::optional<BrowserAction> action;
  // The same text that fresh() puts in the App. Finding it afterwards proves that the key neither
  // replaced nor cleared the status.
  std::optional<std::string> status = "before";
  bool is_error = false;
  // Compares member by member, so an expected action must match in its content, such as the URL,
  // and not merely be present.
  bool operator==(const Seen&) const = default;
};

// The values are positional and must stay in the order in which Seen declares its members.
Seen seen(const App& app) {
  return {app.mode.index(),   app.tab,    app.settings_row,   app.should_quit,
          app.browser_action, app.status, app.status_is_error};
}

// gtest prints a failed comparison with this. The action shows only as present or absent, so a
// mismatch within its content prints alike on both sides.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "mode " << s.mode << " tab " << static_cast<int>(s.tab) << " row " << s.row
            << " quit " << s.quit << " action " << s.action.has_value() << " status "
            << s.status.value_or("-") << (s.is_error ? " (error)" : "");
}

// The fixture behind the key tables. gtest builds it anew for each test, but the cases inside one
// test share f and its files.
struct KeyTable : ::testing::Test {
  AppFixture f;

  // Sets the mode directly instead of reaching it through keys, so a case depends on one key
  // alone. The status must equal the default in Seen.
  App fresh(AppMode mode, Tab tab = Tab::Overview, std::size_t row = 0) {
    App app = f.make();
    app.mode = std::move(mode);
    app.tab = tab;
    app.settings_row = row;
    app.status = "before";
    return app;
  }
  // A key, and the clipboard copy it began, if any, to its end.
  void key(App& app, const KeyEvent& k) {
    // handle_key only returns effects; running them here carries out what the key asked for, such
    // as a save, before the state is looked at.
    f.run_void(run_effects(app, handle_key(app, k)));
    // Must come after the effects, which may have started the copy. Its outcome sets the status,
    // as the c key in the pairing popup shows.
    f.run_void(settle_clipboard_copy(app));
  }
};

TEST_F(KeyTable, Idle) {
  // What o must leave pending on the Config tab. key() does not open pages, so the action stays in
  // the App to be compared.
  const BrowserAction settings =
      browser_action::MachineSettings{"https://web.example/settings/harness"};
  struct Case {
    Tab tab;
    std::size_t row;
    KeyEvent key;
    Seen want;
  };
  // Tabs wrap at both ends: Right on Logs gives Overview, Left on Overview gives Logs. Rows do not
  // wrap: on Config, Up at 0 stays at 0 and Down at 1 stays at 1. Row keys on Sessions are tried
  // from a row they could leave, so that ignoring them is visible.
  const Case cases[] = {
      {Tab::Overview, 0, press(U'q'), {.quit = true}},
      {Tab::Overview, 0, ctrl(U'q'), {.quit = true}},
      {Tab::Config, 0, ctrl(U'c'), {.tab = Tab::Config, .quit = true}},
      {Tab::Logs, 0, press(U'1'), {.tab = Tab::Overview}},
      {Tab::Logs, 0, alt(U'1'), {.tab = Tab::Overview}},
      {Tab::Overview, 0, press(U'2'), {.tab = Tab::Sessions}},
      {Tab::Overview, 0, press(U'3'), {.tab = Tab::Config}},
      {Tab::Overview, 0, press(U'4'), {.tab = Tab::Logs}},
      {Tab::Logs, 0, press(Key::Right), {.tab = Tab::Overview}},
      {Tab::Overview, 0, press(Key::Left), {.tab = Tab::Logs}},
      {Tab::Sessions, 0, press(Key::Tab), {.tab = Tab::Config}},
      {Tab::Sessions, 0, press(U'l'), {.tab = Tab::Config}},
      {Tab::Sessions, 0, press(U'h'), {.tab = Tab::Overview}},
      {Tab::Sessions, 0, press(Key::BackTab), {.tab = Tab::Sessions}},
      {Tab::Config, 0, press(Key::Up), {.tab = Tab::Config, .row = 0}},
      {Tab::Config, 1, press(U'k'), {.tab = Tab::Config, .row = 0}},
      {Tab::Config, 0, press(U'j'), {.tab = Tab::Config, .row = 1}},
      {Tab::Config, 1, press(Key::Down), {.tab = Tab::Config, .row = 1}},
      {Tab::Sessions, 0, press(Key::Down), {.tab = Tab::Sessions, .row = 0}},
      {Tab::Sessions, 1, press(Key::Up), {.tab = Tab::Sessions, .row = 1}},
      {Tab::Sessions, 0, press(U'j'), {.tab = Tab::Sessions}},
      {Tab::Sessions, 1, press(U'k'), {.tab = Tab::Sessions, .row = 1}},
      {Tab::Sessions, 0, press(Key::Enter), {.tab = Tab::Sessions}},
      {Tab::Sessions, 0, press(U'o'), {.tab = Tab::Sessions}},
      {Tab::Config, 0, press(U'o'), {.tab = Tab::Config, .action = settings}},
      {Tab::Config, 0, press(Key::Enter), {.mode = kChoose, .tab = Tab::Config}},
      {Tab::Config, 1, press(Key::Enter), {.mode = kEditField, .tab = Tab::Config, .row = 1}},
      {Tab::Overview, 0, press(Key::Esc), {}},
      {Tab::Overview, 0, press(U'Q'), {}},
      {Tab::Overview, 0, press(U'D'), {}},
      {Tab::Overview, 0, press(U'P'), {}},
      {Tab::Overview, 0, press(U'R'), {}},
      // Without credentials there is nothing to remove.
      {Tab::Overview, 0, press(U'd'), {}},
  };
  for (const auto& c : cases) {
    App app = fresh(app_mode::Idle{}, c.tab, c.row);
    key(app, c.key);
    EXPECT_EQ(seen(app), c.want) << name_of(c.key) << " on tab " << static_cast<int>(c.tab);
  }
}

TEST_F(KeyTable, KeysWithModifiersNoTableNamesDoNothing) {
  // Paired, so that d and p would act; the service is nowhere.
  f.write({.storage_url = "http://127.0.0.1:1", .token = panel_testing::service_token()});
  // Overwrites all three modifiers, whatever the helper set before. Inside the lambda ctrl and alt
  // are the bool parameters, which hide the key helpers of the same names.
  auto with = [](KeyEvent k, bool shift, bool ctrl, bool alt) {
    k.shift = shift;
    k.ctrl = ctrl;
    k.alt = alt;
    return k;
  };
  // Some of these are one modifier away from a key that acts: Alt+1 and Ctrl+q work in the Idle
  // table, while Shift+Alt+1 and Ctrl+Alt+q must not.
  const KeyEvent keys[] = {
      alt(U'q'),
      alt(U'p'),
      alt(U'd'),
      alt(U'r'),
      ctrl(U'p'),
      ctrl(U'd'),
      with(press(U'q'), false, true, true),
      with(press(U'1'), true, false, true),
      with(press(Key::Right), true, false, false),
      with(press(Key::Tab), false, true, false),
      with(press(Key::Enter), false, false, true),
  };
  for (const auto& k : keys) {
    // Starts on Config because 1, Right, Tab and Enter would each change something visible there.
    // On Overview, a wrongly accepted 1 would go unnoticed.
    App app = fresh(app_mode::Idle{}, Tab::Config);
    key(app, k);
    EXPECT_EQ(seen(app), Seen{.tab = Tab::Config}) << name_of(k);
  }
  // The same keys without the modifier do act.
  App app = fresh(app_mode::Idle{}, Tab::Config);
  // Shows that the App really is paired, so the silence of Alt+d and Ctrl+d above comes from the
  // modifier and not from missing credentials.
  key(app, press(U'd'));
  EXPECT_EQ(app.mode.index(), kConfirm);
  // In an input, Alt with a letter types nothing and Alt+Enter saves nothing.
  App editing = fresh(app_mode::EditField{new_text_input("ab"), 1}, Tab::Config);
  key(editing, alt(U'x'));
  key(editing, with(press(Key::Enter), false, false, true));
  // Ctrl+Esc does not leave the field either; a plain Esc would drop the edit.
  key(editing, with(press(Key::Esc), false, true, false));
  // Has to stop the test on failure, since std::get throws when the variant holds another
  // alternative.
  ASSERT_EQ(editing.mode.index(), kEditField);
  EXPECT_EQ(std::get<app_mode::EditField>(editing.mode).input.value, "ab");
}

TEST_F(KeyTable, TypedTextActsAsItsKeysUntilAnInputTakesTheRest) {
  // Idle on the Config tab: 3 is a tab, j moves down, Enter is no text; in
  // the next run, l is the next tab, and q quits before the 1 after it.
  App app = fresh(app_mode::Idle{});
  f.run_void(handle_events(app, std::vector<term::Event>{term::Typed{"3j"}}));
  EXPECT_EQ(seen(app), (Seen{.tab = Tab::Config, .row = 1}));
  // Enter changes the mode in the middle of the batch, and the text behind it must already meet
  // the new mode. The field opens filled with the workspace path and the cursor at its end, so
  // "xyz" is appended.
  f.run_void(handle_events(app, std::vector<term::Event>{press(Key::Enter), term::Typed{"xyz"}}));
  auto* editing = std::get_if<app_mode::EditField>(&app.mode);
  ASSERT_TRUE(editing);
  EXPECT_EQ(editing->input.value, (f.dir / "work").string() + "xyz");
  App idle = fresh(app_mode::Idle{});
  f.run_void(handle_events(idle, std::vector<term::Event>{term::Typed{"lq1"}}));
  EXPECT_EQ(seen(idle), (Seen{.tab = Tab::Sessions, .quit = true}));
}

TEST_F(KeyTable, AnInputTakesTypedRunsUpToItsBound) {
  const std::string chunk(std::size_t{1} << 20, 'x');
  // Together with "ab" and the final y this offers 2 + 6 * 1,048,576 + 1 = 6,291,459 bytes. The
  // test needs kMaxTextInputBytes to be no more than that; a larger bound needs more chunks.
  std::vector<term::Event> batch(6, term::Typed{chunk});
  // A single key after the runs must respect the same bound and add nothing to a full input.
  batch.push_back(press(U'y'));
  App app = fresh(app_mode::EditField{new_text_input("ab"), 1}, Tab::Config);
  f.run_void(handle_events(app, batch));
  const auto& input = std::get<app_mode::EditField>(app.mode).input;
  EXPECT_EQ(input.value.size(), kMaxTextInputBytes);
  EXPECT_TRUE(input.value.starts_with("abxxx"));
  // The cursor counts characters, not bytes. Both numbers agree here because the text is ASCII.
  EXPECT_EQ(input.cursor, kMaxTextInputBytes);
}

TEST_F(KeyTable, EnterOnTheWorkspaceRowEditsItsText) {
  App app = fresh(app_mode::Idle{}, Tab::Config, 1);
  key(app, press(Key::Enter));
  auto* editing = std::get_if<app_mode::EditField>(&app.mode);
  ASSERT_TRUE(editing);
  EXPECT_EQ(editing->input.value, (f.dir / "work").string());
  // The cursor stands behind the last character, so typing continues the path. Comparing with the
  // byte size holds for an ASCII path.
  EXPECT_EQ(editing->input.cursor, editing->input.value.size());
  EXPECT_EQ(editing->row, 1u);
}

TEST_F(KeyTable, EditField) {
  // The config as it was before any case, kept because a successful save rewrites it.
  const std::string file = read_text(f.config_path);
  const std::string other = (f.dir / "other").string();
  std::filesystem::create_directories(other);
  struct Case {
    std::string text;
    // The row being edited travels inside the mode. The App's own settings_row stays 0, which is
    // why no expectation names a row.
    std::size_t row;
    KeyEvent key;
    Seen want;
    // Compared only if the field is still open; cases that close it leave this empty.
    std::string value;  // the input afterwards, while editing
    bool saved = false;
  };
  // Letters that are commands in Idle are plain text here. A refused path still closes the field
  // and reports an error, unlike an empty custom command, which keeps its input open. Ctrl+C sets
  // the quit flag without touching mode or text.
  const Case cases[] = {
      {"ab", 1, press(U'q'), {.mode = kEditField}, "abq"},
      {"ab", 1, press(U'r'), {.mode = kEditField}, "abr"},
      {"ab", 1, ctrl(U'c'), {.mode = kEditField, .quit = true}, "ab"},
      {other, 1, press(Key::Esc), {}, ""},
      {"relative",
       1,
       press(Key::Enter),
       {.status = "Workspace must be an absolute path", .is_error = true},
       ""},
      // A row that a reload took away ends the edit with nothing stored.
      {other, 4, press(Key::Enter), {}, ""},
      {other, 1, press(Key::Enter), {.status = "saved"}, "", true},
  };
  for (const auto& c : cases) {
    // Undoes an earlier save before the next App is made. The temporary stream is closed at the
    // end of the statement, so the file is complete when it is read.
    std::ofstream(f.config_path) << file;
    App app = fresh(app_mode::EditField{new_text_input(c.text), c.row});
    key(app, c.key);
    EXPECT_EQ(seen(app), c.want) << c.text << " " << name_of(c.key);
    if (auto* editing = std::get_if<app_mode::EditField>(&app.mode)) {
      EXPECT_EQ(editing->input.value, c.value);
    }
    // Looks at the file and not at the status, so a refused or abandoned edit that was stored
    // anyway would be caught.
    const bool stored = read_text(f.config_path).find(other) != std::string::npos;
    EXPECT_EQ(stored, c.saved) << c.text << " " << name_of(c.key);
  }
}

// Adds agents to choose from by giving the App a fixed map of commands and paths, so the result
// does not depend on what the machine has installed.
struct WithAgents : KeyTable {
  // Codex CLI (with an npm adapter) at 0, OpenCode at 1, custom at 2.
  App with_agents(AppMode mode) {
    auto env = f.env();
    env.detection.emplace(
        std::map<std::string, std::filesystem::path, std::less<>>{
            {"codex", "/x/codex"}, {"npm", "/x/npm"}, {"opencode", "/x/opencode"}},
        f.dir / "adapters");
    auto made = f.make(std::move(env));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns an App.
    EXPECT_TRUE(made);
    App app = std::move(*made);
    app.mode = std::move(mode);
    app.tab = Tab::Config;
    app.status = "before";
    return app;
  }
};

TEST_F(WithAgents, ChooseAgent) {
  struct Case {
    std::size_t position;
    KeyEvent key;
    Seen want;
    // Matters only while the chooser stays open; cases that leave it carry 0 as filler.
    std::size_t position_after;
  };
  // The position stops at both ends, 0 and 2, instead of wrapping. Enter on 2, the custom row,
  // opens the command input, and q does nothing here, unlike in Idle.
  const Case cases[] = {
      {0, press(Key::Up), {.mode = kChoose}, 0},
      {1, press(U'k'), {.mode = kChoose}, 0},
      {0, press(U'j'), {.mode = kChoose}, 1},
      {2, press(Key::Down), {.mode = kChoose}, 2},
      {1, press(U'?'), {.mode = kChoose, .action = browser_action::Guide{}}, 1},
      {1, press(Key::Esc), {}, 0},
      {1, press(U'q'), {.mode = kChoose}, 1},
      {1, ctrl(U'c'), {.mode = kChoose, .quit = true}, 1},
      {2, press(Key::Enter), {.mode = kCustom}, 0},
  };
  for (const auto& c : cases) {
    App app = with_agents(app_mode::ChooseAgent{c.position});
    // Replaces the Config tab set by with_agents with the default in Seen, so the cases need not
    // name a tab.
    app.tab = Tab::Overview;
    key(app, c.key);
    EXPECT_EQ(seen(app), c.want) << c.position << " " << name_of(c.key);
    if (auto* choosing = std::get_if<app_mode::ChooseAgent>(&app.mode)) {
      EXPECT_EQ(choosing->position, c.position_after);
    }
  }
}

TEST_F(WithAgents, EnterOnTheAgentRowOpensOnTheConfiguredAgentOrCustom) {
  struct Case {
    std::string args;
    std::size_t position;
  };
  // The arguments count as well as the command: opencode with exactly "acp" is the agent at 1,
  // while the added "-v" matches none and selects the custom row at 2.
  for (const Case& c : {Case{R"(["acp"])", 1}, Case{R"(["acp", "-v"])", 2}}) {
    f.write({.command = "opencode", .args = c.args});
    App app = with_agents(app_mode::Idle{});
    key(app, press(Key::Enter));
    auto* choosing = std::get_if<app_mode::ChooseAgent>(&app.mode);
    ASSERT_TRUE(choosing) << c.args;
    EXPECT_EQ(choosing->position, c.position) << c.args;
  }
}

TEST_F(KeyTable, WithoutAgentsTheChooserOpensOnCustomWithTheConfiguredCommandLine) {
  f.write({.command = "my agent", .args = R"(["--x", "two words"])"});
  App app = fresh(app_mode::Idle{}, Tab::Config, 0);
  key(app, press(Key::Enter));
  ASSERT_EQ(seen(app), (Seen{.mode = kChoose, .tab = Tab::Config}));
  EXPECT_EQ(std::get<app_mode::ChooseAgent>(app.mode).position, 0u);
  key(app, press(Key::Enter));
  auto* custom = std::get_if<app_mode::EditCustomCommand>(&app.mode);
  ASSERT_TRUE(custom);
  // Command and arguments are joined into one line, quoting just the words with spaces, so that
  // the text can be split back into the same words.
  EXPECT_EQ(custom->input.value, "'my agent' --x 'two words'");
}

TEST_F(KeyTable, EditCustomCommand) {
  const std::string file = read_text(f.config_path);
  struct Case {
    std::string text;
    KeyEvent key;
    Seen want;
    std::string value;
    bool saved = false;
  };
  // Esc goes back one step to the chooser, not to Idle. Blank text counts as empty, and the
  // refused input stays open with its text unchanged, "  " included.
  const Case cases[] = {
      {"a", press(U'q'), {.mode = kCustom}, "aq"},
      {"a", press(U'r'), {.mode = kCustom}, "ar"},
      {"a", ctrl(U'c'), {.mode = kCustom, .quit = true}, "a"},
      {"a", press(Key::Esc), {.mode = kChoose}, ""},
      {"",
       press(Key::Enter),
       {.mode = kCustom, .status = "Command must not be empty", .is_error = true},
       ""},
      {"  ",
       press(Key::Enter),
       {.mode = kCustom, .status = "Command must not be empty", .is_error = true},
       "  "},
      {"my-agent --flag", press(Key::Enter), {.status = "saved"}, "", true},
  };
  for (const auto& c : cases) {
    // Without this, the search for "my-agent" further down could find what another case had saved.
    std::ofstream(f.config_path) << file;
    App app = fresh(app_mode::EditCustomCommand{new_text_input(c.text)});
    key(app, c.key);
    EXPECT_EQ(seen(app), c.want) << "'" << c.text << "' " << name_of(c.key);
    if (auto* custom = std::get_if<app_mode::EditCustomCommand>(&app.mode)) {
      EXPECT_EQ(custom->input.value, c.value);
    }
    if (auto* choosing = std::get_if<app_mode::ChooseAgent>(&app.mode)) {
      EXPECT_EQ(choosing->position, 0u);  // no agents: custom is row 0
    }
    const bool stored = read_text(f.config_path).find("my-agent") != std::string::npos;
    EXPECT_EQ(stored, c.saved) << c.text;
  }
  // Reads what the last case stored, so the saving case must stay at the end of the table.
  // "my-agent --flag" was split, and the flag became the one element of args.
  EXPECT_NE(read_text(f.config_path).find(R"(args = ["--flag"])"), std::string::npos)
      << read_text(f.config_path);
}

TEST_F(KeyTable, InstallingConfirmRemoveAndPairing) {
  records::CreatedPairing pairing{json::Uuid{}, "AB-12 cd", "secret",
                                  json::Timestamp::from_unix(1'900'000'000), 5};
  // Builds a new mode on each call, since fresh() moves it into the App, and takes the fixture
  // clock's time at that moment.
  auto pairing_mode = [&] { return AppMode(app_mode::Pairing{pairing, f.clock.now()}); };
  auto installing = [] { return AppMode(app_mode::Installing{}); };
  struct Case {
    // A function and not a value: the table is const, and each case needs a mode of its own to
    // give away.
    std::function<AppMode()> mode;
    KeyEvent key;
    Seen want;
  };
  // While installing, letters and Enter are ignored and Esc abandons. In the removal prompt, keys
  // that do not confirm close it, Enter included, but Ctrl+C quits and leaves it open. The space
  // in the pairing code appears unescaped in the expected page address.
  const Case cases[] = {
      {installing, press(U'q'), {.mode = kInstalling}},
      {installing, press(Key::Enter), {.mode = kInstalling}},
      {installing, ctrl(U'c'), {.mode = kInstalling, .quit = true}},
      {installing, press(Key::Esc), {.status = "install abandoned; the agent was not changed"}},
      {[] { return AppMode(app_mode::ConfirmRemove{}); }, press(U'n'), {}},
      {[] { return AppMode(app_mode::ConfirmRemove{}); }, press(Key::Esc), {}},
      {[] { return AppMode(app_mode::ConfirmRemove{}); }, press(Key::Enter), {}},
      {[] { return AppMode(app_mode::ConfirmRemove{}); }, press(Key::Down), {}},
      {[] { return AppMode(app_mode::ConfirmRemove{}); },
       ctrl(U'c'),
       {.mode = kConfirm, .quit = true}},
      // Y confirms like y; this App holds no credentials, so nothing is sent.
      {[] { return AppMode(app_mode::ConfirmRemove{}); },
       press(U'Y'),
       {.status = "not paired", .is_error = true}},
      {pairing_mode, press(U'q'), {.mode = PAIRING}},
      {pairing_mode, ctrl(U'c'), {.mode = PAIRING, .quit = true}},
      // No clipboard command here: the terminal's request alone is no copy.
      {pairing_mode,
       press(U'c'),
       {.mode = PAIRING,
        .status = "could not access the system clipboard; select the code to copy it",
        .is_error = true}},
      {pairing_mode,
       press(U'o'),
       {.mode = PAIRING,
        .action =
            browser_action::ApprovalPage{"https://web.example/settings/harness?pair=AB-12 cd"}}},
      {pairing_mode, press(Key::Esc), {.status = "pairing abandoned; the code expires on its own"}},
  };
  for (const auto& c : cases) {
    App app = fresh(c.mode());
    // Taken before the key, which may change the mode, so that a failure names the mode the case
    // began in.
    const std::size_t before = app.mode.index();
    key(app, c.key);
    EXPECT_EQ(seen(app), c.want) << "mode " << before << " " << name_of(c.key);
  }
}

TEST_F(KeyTable, OnlyKeyPressesCountButEveryEventRunsTheBrowserAction) {
  App app = fresh(app_mode::Idle{});
  KeyEvent released = press(U'q');
  released.kind = term::KeyKind::Release;
  KeyEvent repeated = press(U'4');
  repeated.kind = term::KeyKind::Repeat;
  // Each event would show if it counted: q quits and 4 opens Logs. A pasted "q" is no command in
  // Idle, unlike typed text. The App is shared, so a change would also fail the events after it.
  for (const term::Event& e : {term::Event(released), term::Event(repeated),
                               term::Event(term::Resize{80, 24}), term::Event(term::Paste{"q"})}) {
    f.run_void(handle_event(app, e));
    EXPECT_EQ(seen(app), Seen{});
  }
  // A pending page is opened after any event; a missing opener says so.
  app.env.opener = f.dir / "missing-opener";
  app.browser_action = browser_action::Guide{};
  // A resize changes nothing itself, which shows that the pending page is handled after the event
  // whatever its kind.
  f.run_void(handle_event(app, term::Resize{80, 24}));
  // The action is used up even though the launch failed, so later events do not try it again.
  EXPECT_FALSE(app.browser_action);
  ASSERT_TRUE(app.status);
  EXPECT_TRUE(app.status->starts_with(
      "could not launch a browser; open the bring your own agent guide manually ("))
      << *app.status;
  EXPECT_TRUE(app.status_is_error);
}

TEST_F(KeyTable, ABatchTypesRunsAndPastesIntoTheOpenInputInOrder) {
  using term::Event;
  // Traced from "ab": x and y give "abxy", Left steps before the y, z gives "abxzy", the paste
  // loses its line break and adds "pq", Alt+w types nothing, and 中 lands before the y.
  const std::vector<Event> batch = {
      press(U'x'), press(U'y'), press(Key::Left), press(U'z'), Event(term::Paste{"p\nq"}),
      alt(U'w'),   press(U'中')};
  for (bool field : {true, false}) {
    App app = field ? fresh(app_mode::EditField{new_text_input("ab"), 1}, Tab::Config)
                    : fresh(app_mode::EditCustomCommand{new_text_input("ab")}, Tab::Config);
    f.run_void(handle_events(app, batch));
    // Points into app.mode to check both kinds of input with the same lines; it is valid while the
    // mode is not replaced.
    const TextInput* input = nullptr;
    if (auto* e = std::get_if<app_mode::EditField>(&app.mode)) input = &e->input;
    if (auto* c = std::get_if<app_mode::EditCustomCommand>(&app.mode)) input = &c->input;
    ASSERT_TRUE(input);
    EXPECT_EQ(input->value, "abxzpq中y");
    // Seven characters stand before the cursor, with y behind it. Counted in UTF-8 bytes it would
    // be 9, as 中 takes three.
    EXPECT_EQ(input->cursor, 7u);
  }
}

TEST_F(KeyTable, ACtrlCInABatchQuitsBeforeAnythingElseIsHandled) {
  // The quit key sits behind 100,000 letters. The empty input afterwards shows that the batch is
  // searched for Ctrl+C before its first event is handled.
  std::vector<term::Event> batch(100'000, press(U'a'));
  batch.push_back(ctrl(U'c'));
  batch.push_back(press(U'b'));
  App app = fresh(app_mode::EditField{new_text_input(""), 1}, Tab::Config);
  f.run_void(handle_events(app, batch));
  EXPECT_TRUE(app.should_quit);
  EXPECT_EQ(std::get<app_mode::EditField>(app.mode).input.value, "");

  // Handling stops at a quit: the tab key after q is not taken.
  App idle = fresh(app_mode::Idle{});
  // A plain q has no such priority: it is handled in its turn and cuts off what follows. Had 3
  // been taken, the tab would be Config.
  f.run_void(handle_events(idle, std::vector<term::Event>{press(U'q'), press(U'3')}));
  EXPECT_TRUE(idle.should_quit);
  EXPECT_EQ(idle.tab, Tab::Overview);
}

}  // namespace
}  // namespace tessild::tui::key_dispatch_test
