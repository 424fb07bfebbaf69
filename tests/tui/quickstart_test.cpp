/*
 * Drives the Quickstart form as a state machine: a QuickstartState is built from detected agents
 * or a loaded configuration, key events go in singly or in batches, and the outcome, focus, open
 * input and message are checked. The QuickstartProceed tests take the steps that follow in order:
 * the form becomes a choice with an absolute workspace, a missing npm adapter is named for
 * installation, and the choice is written to the configuration. Failures in those steps end up as
 * the state's message. The working directory is shared by the whole process, so tests that change
 * it do so through InDirectory.
 */
#include "tui/quickstart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "agent/shell_words.hpp"
#include "config/load.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "tui/event_batch.hpp"

namespace tessild::tui {
namespace {

namespace qf = quickstart_focus;
namespace qi = quickstart_input;
using agent::AgentKind;
using agent::DetectedAgent;
using term::Key;
using term::KeyEvent;
using test_support::TempDir;

DetectedAgent hermes() {
  return {.command = "hermes", .args = {"acp"}, .name = "Hermes Agent", .kind = AgentKind::Hermes};
}
DetectedAgent opencode() {
  return {.command = "opencode", .args = {"acp"}, .name = "OpenCode", .kind = AgentKind::OpenCode};
}

KeyEvent key(Key k) {
  return KeyEvent{.code = k};
}
KeyEvent char_key(char32_t c, bool shift = false) {
  return KeyEvent{.code = term::KeyCode::character(c), .shift = shift};
}
KeyEvent ctrl(char32_t c) {
  return KeyEvent{.code = term::KeyCode::character(c), .ctrl = true};
}

// Counts the guide openings and answers with `result`.
struct FakeGuide {
  // Starts as success. The opener holds a pointer to this object and reads the result at each
  // call, so a test can change the answer midway, and the object must outlive the opener.
  std::expected<void, std::error_code> result;
  int opened = 0;
  GuideOpener opener() {
    return [this] {
      ++opened;
      return result;
    };
  }
};

// The guide here is thrown away and succeeds; tests that count openings pass their own opener to
// quickstart_handle_key.
QuickstartOutcome press(QuickstartState& state, const KeyEvent& k) {
  FakeGuide guide;
  return quickstart_handle_key(state, k, guide.opener());
}

void type(QuickstartState& state, std::string_view ascii) {
  // The cast keeps a negative char from becoming a huge code point; each byte is one key, hence
  // ASCII alone.
  for (char c : ascii) press(state, char_key(static_cast<unsigned char>(c)));
}

// With the default agents the rows are 0 for Hermes, 1 for OpenCode and 2 for the custom command;
// with an empty list the custom command is row 0.
QuickstartState form(std::vector<DetectedAgent> agents = {hermes(), opencode()}) {
  auto state = new_quickstart(std::move(agents));
  EXPECT_TRUE(state);
  return std::move(*state);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Declared after the TempDir it enters, so that it is destroyed first and the process has left the
// directory before that is removed.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(Quickstart, NewStartsOnTheFirstRowWithTheCurrentDirectory) {
  TempDir dir;
  InDirectory in(dir.path());
  auto state = form();
  EXPECT_EQ(state.workspace, dir.path().string());
  EXPECT_EQ(state.focus, QuickstartFocus(qf::AgentRow{0}));
  EXPECT_EQ(state.input, QuickstartInput(qi::NoInput{}));
  EXPECT_FALSE(state.chosen);
  EXPECT_FALSE(state.message);
}

TEST(Quickstart, NewFailsWithoutACurrentDirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir / "gone");
  InDirectory in(dir / "gone");
  // The process now stands in a directory with no path, which is what makes the lookup fail; going
  // back works because the old path is absolute and still there.
  std::filesystem::remove(dir / "gone");
  auto state = new_quickstart({});
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().sentence(), "failed to find the current directory for Quickstart");
  EXPECT_EQ(state.error().chain().size(), 2u);
}

TEST(Quickstart, MovingTheFocus) {
  using F = QuickstartFocus;
  // The focus runs through five places in this order and does not wrap: Up on the first and Down
  // on the button stay put. Tab and j go down, BackTab and k go up; Ctrl+K is not k.
  const F row0 = qf::AgentRow{0}, row1 = qf::AgentRow{1}, custom = qf::AgentRow{2},
          workspace = qf::WorkspaceRow{}, button = qf::CreateButton{};
  struct Case {
    F from;
    KeyEvent key;
    F to;
  } cases[] = {
      {row0, key(Key::Down), row1},        {row1, key(Key::Down), custom},
      {custom, key(Key::Down), workspace}, {workspace, key(Key::Down), button},
      {button, key(Key::Down), button},    {button, key(Key::Up), workspace},
      {workspace, key(Key::Up), custom},   {custom, key(Key::Up), row1},
      {row0, key(Key::Up), row0},          {row0, key(Key::Tab), row1},
      {row0, char_key('j'), row1},         {row1, key(Key::BackTab), row0},
      {row1, char_key('k'), row0},         {row1, ctrl('k'), row1},
      {row1, key(Key::Esc), row1},         {row1, char_key('x'), row1},
  };
  for (const auto& c : cases) {
    auto state = form();
    state.focus = c.from;
    EXPECT_EQ(press(state, c.key), QuickstartOutcome::Continue);
    EXPECT_EQ(state.focus, c.to) << "from " << c.from.index() << " key " << int(c.key.code.key)
                                 << " " << char(c.key.code.ch);
    EXPECT_EQ(state.input, QuickstartInput(qi::NoInput{}));
  }
}

TEST(Quickstart, OnlyPressesCount) {
  auto state = form();
  // A press of q or Ctrl+C would quit, so Continue here shows that it is the kind that stops them.
  for (auto kind : {term::KeyKind::Repeat, term::KeyKind::Release}) {
    for (auto k : {key(Key::Down), char_key('q'), ctrl('c')}) {
      k.kind = kind;
      EXPECT_EQ(press(state, k), QuickstartOutcome::Continue);
    }
  }
  EXPECT_EQ(state.focus, QuickstartFocus(qf::AgentRow{0}));
}

TEST(Quickstart, EnterOnAnAgentChoosesACopyAndClearsTheMessage) {
  auto state = form();
  // An earlier error is planted, since choosing has to clear both its text and its flag.
  state.set_message("Workspace does not exist: /x", true);
  state.focus = qf::AgentRow{1};
  press(state, key(Key::Enter));
  ASSERT_TRUE(state.chosen);
  EXPECT_EQ(*state.chosen, opencode());
  EXPECT_FALSE(state.message);
  EXPECT_FALSE(state.message_is_error);
  EXPECT_EQ(state.focus, QuickstartFocus(qf::AgentRow{1}));
}

TEST(Quickstart, CreateNeedsAChosenAgent) {
  auto state = form();
  state.focus = qf::CreateButton{};
  EXPECT_EQ(press(state, key(Key::Enter)), QuickstartOutcome::Continue);
  EXPECT_EQ(state.message, "Choose an agent harness before continuing");
  EXPECT_TRUE(state.message_is_error);
  state.chosen = hermes();
  EXPECT_EQ(press(state, key(Key::Enter)), QuickstartOutcome::Proceed);
}

TEST(Quickstart, KeysWithAModifierDoNothingOnTheForm) {
  using F = QuickstartFocus;
  auto with = [](Key k, bool shift, bool ctrl, bool alt) { return KeyEvent{k, shift, ctrl, alt}; };
  struct Case {
    F focus;
    KeyEvent key;
  } cases[] = {
      {qf::CreateButton{}, with(Key::Enter, false, false, true)},
      {qf::AgentRow{2}, with(Key::Enter, false, false, true)},
      {qf::WorkspaceRow{}, with(Key::Enter, false, true, false)},
      {qf::AgentRow{1}, with(Key::Enter, true, false, false)},
      {qf::AgentRow{0}, with(Key::Down, false, true, false)},
      {qf::AgentRow{1}, with(Key::Up, false, false, true)},
      {qf::AgentRow{0}, with(Key::Down, true, false, false)},
      {qf::AgentRow{0}, with(Key::Tab, false, false, true)},
  };
  for (const auto& c : cases) {
    auto state = form();
    // With an agent already chosen, a plain Enter on the button would proceed and one on row 1
    // would choose OpenCode, so an unchanged state is due to the modifier.
    state.chosen = hermes();
    state.focus = c.focus;
    EXPECT_EQ(press(state, c.key), QuickstartOutcome::Continue) << int(c.key.code.key);
    EXPECT_EQ(state.focus, c.focus) << int(c.key.code.key);
    EXPECT_EQ(state.input, QuickstartInput(qi::NoInput{})) << int(c.key.code.key);
    EXPECT_EQ(state.chosen, hermes()) << int(c.key.code.key);
  }
  // BackTab is Shift with Tab, as the terminal reports it.
  auto state = form();
  state.focus = qf::AgentRow{1};
  press(state, with(Key::BackTab, true, false, false));
  EXPECT_EQ(state.focus, F(qf::AgentRow{0}));
}

// An open input takes q as text, so there Ctrl+C is the key that quits; on the form both do.
TEST(Quickstart, QuitKeys) {
  struct Case {
    const char* name;
    QuickstartInput input;
    KeyEvent key;
    QuickstartOutcome outcome;
  } cases[] = {
      {"q on the form", qi::NoInput{}, char_key('q'), QuickstartOutcome::Quit},
      {"Ctrl+C on the form", qi::NoInput{}, ctrl('c'), QuickstartOutcome::Quit},
      {"q in the command", qi::CustomCommandInput{new_text_input("ab")}, char_key('q'),
       QuickstartOutcome::Continue},
      {"Ctrl+C in the command", qi::CustomCommandInput{}, ctrl('c'), QuickstartOutcome::Quit},
      {"q in the workspace", qi::WorkspaceInput{new_text_input("ab")}, char_key('q'),
       QuickstartOutcome::Continue},
      {"Ctrl+C in the workspace", qi::WorkspaceInput{}, ctrl('c'), QuickstartOutcome::Quit},
      {"Ctrl+Q is no q", qi::NoInput{}, ctrl('q'), QuickstartOutcome::Continue},
  };
  for (const auto& c : cases) {
    auto state = form();
    state.input = c.input;
    EXPECT_EQ(press(state, c.key), c.outcome) << c.name;
  }
  // Continue alone could mean that q was ignored; the cursor starts behind the given text, so q
  // lands at its end.
  auto typed = form();
  typed.input = qi::WorkspaceInput{new_text_input("ab")};
  press(typed, char_key('q'));
  EXPECT_EQ(std::get<qi::WorkspaceInput>(typed.input).input.value, "abq");
}

TEST(Quickstart, InterruptIsACtrlCPressOnly) {
  KeyEvent release = ctrl('c');
  release.kind = term::KeyKind::Release;
  EXPECT_TRUE(is_interrupt(ctrl('c')));
  for (const term::Event& other :
       {term::Event(char_key('c')), term::Event(ctrl('x')), term::Event(release),
        term::Event(key(Key::Esc)), term::Event(term::Resize{80, 24})})
    EXPECT_FALSE(is_interrupt(other));
}

TEST(Quickstart, CustomCommandInput) {
  auto state = form({});
  // With no agent detected, the first row is the custom row.
  ASSERT_TRUE(state.on_custom_row());
  press(state, key(Key::Enter));
  ASSERT_TRUE(std::holds_alternative<qi::CustomCommandInput>(state.input));
  EXPECT_EQ(std::get<qi::CustomCommandInput>(state.input).input, new_text_input(""));

  press(state, key(Key::Enter));
  EXPECT_EQ(state.message, "Command must not be empty");
  EXPECT_TRUE(state.message_is_error);
  // The open quote makes the parse fail, and the text has to survive so that the user can finish
  // it. Typing " now'" later closes it: "my-agent 'serve now'" splits into the command and the
  // single argument "serve now".
  type(state, "my-agent 'serve");
  press(state, key(Key::Enter));
  EXPECT_EQ(state.message, "Could not parse the command: missing closing quote");
  ASSERT_TRUE(std::holds_alternative<qi::CustomCommandInput>(state.input));
  EXPECT_EQ(std::get<qi::CustomCommandInput>(state.input).input.value, "my-agent 'serve");

  type(state, " now'");
  press(state, key(Key::Enter));
  EXPECT_EQ(state.input, QuickstartInput(qi::NoInput{}));
  EXPECT_FALSE(state.message);
  ASSERT_TRUE(state.chosen);
  EXPECT_EQ(state.chosen->kind, AgentKind::Custom);
  EXPECT_EQ(state.chosen->command, "my-agent");
  EXPECT_EQ(state.chosen->args, std::vector<std::string>{"serve now"});
  EXPECT_TRUE(state.on_custom_row());

  // Opening again starts from the chosen command; Esc drops what was typed.
  press(state, key(Key::Enter));
  // The text is built again from the stored command and arguments, with quotes round the argument
  // that holds a space.
  EXPECT_EQ(std::get<qi::CustomCommandInput>(state.input).input,
            new_text_input("my-agent 'serve now'"));
  type(state, " x");
  press(state, key(Key::Esc));
  EXPECT_EQ(state.input, QuickstartInput(qi::NoInput{}));
  EXPECT_EQ(state.chosen->args, std::vector<std::string>{"serve now"});
  EXPECT_TRUE(state.on_custom_row());
}

TEST(Quickstart, ABatchTypesRunsAndPastesThenStopsAtTheOutcome) {
  using term::Event;
  FakeGuide guide;
  // With no agent detected the form is short: custom row, workspace, button, which is why two
  // Downs reach the button.
  auto state = form({});
  // Enter opens the input; a run, a paste and the keys after it go in in
  // order; Enter takes the command, and Down, Down, Enter press the button.
  const std::vector<Event> batch = {
      key(Key::Enter), char_key(U'm'), char_key(U'y'), Event(term::Paste{"-ag\nent"}),
      key(Key::Enter), key(Key::Down), key(Key::Down), key(Key::Enter),
      char_key(U'q')};
  auto [outcome, consumed] = quickstart_handle_events(state, batch, guide.opener());
  EXPECT_EQ(outcome, QuickstartOutcome::Proceed);
  // Eight of the nine events are used; the q behind the outcome is left to the caller.
  EXPECT_EQ(consumed, batch.size() - 1);
  ASSERT_TRUE(state.chosen);
  // The line break inside the paste is dropped, so "my", "-ag" and "ent" join into one word.
  EXPECT_EQ(state.chosen->command, "my-agent");

  // A paste outside an input changes nothing.
  auto before = state.workspace;
  quickstart_handle_events(state, std::vector<Event>{term::Paste{"x"}}, guide.opener());
  EXPECT_EQ(state.workspace, before);
}

TEST(Quickstart, ACtrlCInABatchQuitsWhateverComesBefore) {
  FakeGuide guide;
  // A Ctrl+C, or SIGTERM or SIGHUP as the pump reports them.
  for (const term::Event& quit : {term::Event(ctrl(U'c')), term::Event(term::QuitSignal{})}) {
    auto state = form({});
    press(state, key(Key::Enter));
    // The input is open, so each of these would be typed if the batch were handled in order. The
    // quit is looked for first: the text stays empty and all 100,001 events count as consumed.
    std::vector<term::Event> batch(100'000, char_key(U'a'));
    batch.push_back(quit);
    auto [outcome, consumed] = quickstart_handle_events(state, batch, guide.opener());
    EXPECT_EQ(outcome, QuickstartOutcome::Quit);
    EXPECT_EQ(consumed, batch.size());
    EXPECT_EQ(std::get<qi::CustomCommandInput>(state.input).input.value, "");
  }
}

TEST(Quickstart, CustomRowOpensEmptyWhenADetectedAgentIsChosen) {
  auto state = form();
  // A detected agent's command is not offered for editing; the input is filled in for a custom
  // choice.
  state.chosen = hermes();
  state.focus = qf::AgentRow{2};
  press(state, key(Key::Enter));
  EXPECT_EQ(state.input, QuickstartInput(qi::CustomCommandInput{new_text_input("")}));
}

TEST(Quickstart, WorkspaceInput) {
  auto state = form();
  state.workspace = "/srv/old";
  state.focus = qf::WorkspaceRow{};
  state.set_message("Opened the bring your own agent guide", false);
  press(state, key(Key::Enter));
  ASSERT_EQ(state.input, QuickstartInput(qi::WorkspaceInput{new_text_input("/srv/old")}));

  press(state, ctrl('u'));
  // White space alone counts as empty, but the refused text stays in the input untrimmed.
  type(state, "  \t ");
  press(state, key(Key::Enter));
  EXPECT_EQ(state.message, "Workspace must not be empty");
  EXPECT_TRUE(state.message_is_error);
  ASSERT_TRUE(std::holds_alternative<qi::WorkspaceInput>(state.input));
  EXPECT_EQ(std::get<qi::WorkspaceInput>(state.input).input.value, "  \t ");

  // This is added behind the white space already there, and both ends are trimmed when the text is
  // accepted.
  type(state, "/srv/new  ");
  press(state, key(Key::Enter));
  EXPECT_EQ(state.input, QuickstartInput(qi::NoInput{}));
  EXPECT_EQ(state.workspace, "/srv/new");
  // Success leaves the message as it was.
  EXPECT_EQ(state.message, "Workspace must not be empty");

  press(state, key(Key::Enter));
  // The input reopens with /srv/new, so this edits the text to /srv/new/elsewhere, which Esc
  // drops.
  type(state, "/elsewhere");
  press(state, key(Key::Esc));
  EXPECT_EQ(state.input, QuickstartInput(qi::NoInput{}));
  EXPECT_EQ(state.workspace, "/srv/new");
  EXPECT_EQ(state.focus, QuickstartFocus(qf::WorkspaceRow{}));
}

TEST(Quickstart, GuideOnlyFromTheCustomRow) {
  FakeGuide guide;
  auto state = form();
  for (QuickstartFocus focus :
       {QuickstartFocus(qf::AgentRow{0}), QuickstartFocus(qf::WorkspaceRow{}),
        QuickstartFocus(qf::CreateButton{})}) {
    state.focus = focus;
    quickstart_handle_key(state, char_key('?', true), guide.opener());
  }
  EXPECT_EQ(guide.opened, 0);
  EXPECT_FALSE(state.message);

  state.focus = qf::AgentRow{2};
  quickstart_handle_key(state, char_key('?', true), guide.opener());
  EXPECT_EQ(guide.opened, 1);
  EXPECT_EQ(state.message, "Opened the bring your own agent guide");
  EXPECT_FALSE(state.message_is_error);

  guide.result = std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  // The same key without Shift reported opens the guide too, and the error's own text ends the
  // message.
  quickstart_handle_key(state, char_key('?'), guide.opener());
  EXPECT_EQ(state.message, "Could not launch a browser: No such file or directory");
  EXPECT_TRUE(state.message_is_error);

  // In the command input, ? is text.
  press(state, key(Key::Enter));
  quickstart_handle_key(state, char_key('?', true), guide.opener());
  // Two openings so far, the failed one included; this third ? adds none.
  EXPECT_EQ(guide.opened, 2);
  EXPECT_EQ(std::get<qi::CustomCommandInput>(state.input).input.value, "?");
}

config::Config config_with(config::Harness harness) {
  config::Config c;
  c.harness = std::move(harness);
  c.workspace.path = "/home/op/work";
  return c;
}

TEST(Quickstart, FromConfigChoosesTheDetectedPreset) {
  DetectedAgent detected = hermes();
  // The configuration has no environment entries, so finding this one in the choice shows that the
  // detected agent is taken over whole and not rebuilt from the file. It sits second in the list,
  // hence row 1.
  detected.env = {{"FROM", "detection"}};
  auto state = quickstart_from_config(config_with({"hermes", {"acp"}, {}}), {opencode(), detected});
  EXPECT_EQ(state.workspace, "/home/op/work");
  EXPECT_EQ(state.chosen, detected);
  EXPECT_EQ(state.focus, QuickstartFocus(qf::AgentRow{1}));
  EXPECT_EQ(state.input, QuickstartInput(qi::NoInput{}));
  EXPECT_FALSE(state.message);
}

TEST(Quickstart, FromConfigKeepsOtherCommandsAsCustom) {
  // Neither harness has a counterpart in the detected list, so both end up on the custom row.
  // Comparing harness() covers the arguments and the environment too, which a later save would
  // otherwise lose.
  struct Case {
    const char* name;
    config::Harness harness;
  } cases[] = {
      {"no preset", {"my agent", {"--stdio", "it's"}, {{"K", "v"}}}},
      {"a preset this machine lacks", {"openclaw", {"acp"}, {}}},
  };
  for (const auto& c : cases) {
    auto state = quickstart_from_config(config_with(c.harness), {hermes(), opencode()});
    ASSERT_TRUE(state.chosen) << c.name;
    EXPECT_EQ(state.chosen->kind, AgentKind::Custom) << c.name;
    EXPECT_EQ(state.chosen->name, "Custom command");
    EXPECT_EQ(state.chosen->harness(), c.harness) << c.name;
    EXPECT_FALSE(state.chosen->note);
    EXPECT_FALSE(state.chosen->npm_adapter);
    EXPECT_TRUE(state.on_custom_row()) << c.name;
  }
  auto state = quickstart_from_config(config_with(cases[0].harness), {hermes()});
  press(state, key(Key::Enter));
  // A quote inside single quotes has to close them, add an escaped quote and open them again: it's
  // becomes 'it'\''s'. The plain --stdio needs none.
  EXPECT_EQ(
      state.input,
      QuickstartInput(qi::CustomCommandInput{new_text_input(R"('my agent' --stdio 'it'\''s')")}));
}

TEST(Quickstart, CustomCommandLineQuotesWhatSplittingNeeds) {
  // Each argument is a case of its own: = and | get quotes, plain does not, and the empty one
  // needs '' or splitting would lose it.
  DetectedAgent a{.command = "/opt/my agent/run", .args = {"--model=x", "", "a|b", "plain"}};
  const std::string line = agent::command_line(a.command, a.args);
  EXPECT_EQ(line, "'/opt/my agent/run' '--model=x' '' 'a|b' plain");
  auto parsed = agent::parse_custom_command(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->command, a.command);
  EXPECT_EQ(parsed->args, a.args);
  EXPECT_EQ(agent::command_line("hermes", {}), "hermes");
}

class QuickstartProceed : public ::testing::Test {
 protected:
  // Gives a form ready to proceed: the agent is set, and the workspace is still the text as typed,
  // not yet resolved.
  QuickstartState chosen(std::string workspace) {
    auto state = form();
    state.chosen = hermes();
    state.workspace = std::move(workspace);
    return state;
  }

  TempDir dir_;
};

TEST_F(QuickstartProceed, WorkspaceBecomesAnAbsoluteDirectory) {
  std::filesystem::create_directories(dir_ / "repo" / "sub");
  std::ofstream(dir_ / "file") << "x";
  InDirectory in(dir_.path());
  struct Case {
    std::string text;
    std::optional<std::filesystem::path> workspace;
    std::string message;
  } cases[] = {
      {"repo", dir_ / "repo", ""},
      {"./repo/sub", dir_ / "repo/sub", ""},
      {(dir_ / "repo").string(), dir_ / "repo", ""},
      {"file", std::nullopt, "Workspace does not exist: " + (dir_ / "file").string()},
      {"missing", std::nullopt, "Workspace does not exist: " + (dir_ / "missing").string()},
      {"", std::nullopt, "Could not resolve the workspace: empty path"},
      // Paths that may well exist say why they cannot be used.
      {std::string(5000, 'd'), std::nullopt, "Workspace cannot be examined: File name too long"},
      {"loop", std::nullopt, "Workspace cannot be examined: Too many levels of symbolic links"},
      {"caf\xe9", std::nullopt, "Workspace path is not valid UTF-8"},
      // Root searches any directory: the case then names nothing locked.
      {::geteuid() == 0 ? "missing" : "locked/inner", std::nullopt,
       ::geteuid() == 0 ? "Workspace does not exist: " + (dir_ / "missing").string()
                        : "Workspace cannot be examined: Permission denied"},
  };
  // The order matters: inner is made while locked is still open, and access is taken away last,
  // then given back after the loop so that the tree can be removed.
  std::filesystem::create_directories(dir_ / "locked" / "inner");
  // This directory really exists, so its message has to be about the encoding and not about
  // absence.
  std::filesystem::create_directories(dir_ / "caf\xe9");
  // The link points at itself, so following it ends in the system's error for too many links.
  std::filesystem::create_symlink("loop", dir_ / "loop");
  ::chmod((dir_ / "locked").c_str(), 0);
  for (const auto& c : cases) {
    auto state = chosen(c.text);
    auto choice = quickstart_choice(state);
    if (c.workspace) {
      ASSERT_TRUE(choice) << c.text << ": " << state.message.value_or("");
      // Paths compare part by part, so "./repo/sub" has to lose its dot to be equal.
      EXPECT_EQ(choice->workspace, *c.workspace);
      EXPECT_EQ(choice->agent, hermes());
      EXPECT_FALSE(state.message);
    } else {
      EXPECT_FALSE(choice) << c.text;
      EXPECT_EQ(state.message, c.message);
      EXPECT_TRUE(state.message_is_error);
    }
  }
  ::chmod((dir_ / "locked").c_str(), 0700);
}

TEST_F(QuickstartProceed, AnAdapterIsInstalledOnlyWhenMissing) {
  agent::NpmAdapter adapter{dir_ / "adapters/pkg", dir_ / "adapters/pkg/bin/run", "pkg@1.0.0"};
  DetectedAgent claude{.command = (dir_ / "adapters/pkg/bin/run").string(),
                       .npm_adapter = adapter,
                       .name = "Claude Code",
                       .note = "via npm ACP adapter",
                       .kind = AgentKind::ClaudeCode};
  auto state = form();
  QuickstartChoice choice{claude, dir_.path()};
  // The adapter's bin does not exist yet, so the adapter is handed back and the message says that
  // it is being installed.
  EXPECT_EQ(quickstart_adapter_to_install(state, choice), adapter);
  EXPECT_EQ(state.message, "Installing pkg@1.0.0...");
  EXPECT_FALSE(state.message_is_error);
  quickstart_install_failed(state, "npm install pkg@1.0.0 failed: no output");
  EXPECT_EQ(state.message, "npm install pkg@1.0.0 failed: no output");
  EXPECT_TRUE(state.message_is_error);

  std::filesystem::create_directories(adapter.bin.parent_path());
  // A file at the bin path is enough to count as installed; it is not made executable here.
  std::ofstream(adapter.bin) << "#!/bin/sh\n";
  // Cleared so that the last check shows that neither call sets a message: one adapter is now
  // present, and Hermes has none.
  state.message.reset();
  EXPECT_FALSE(quickstart_adapter_to_install(state, choice));
  EXPECT_FALSE(quickstart_adapter_to_install(state, QuickstartChoice{hermes(), dir_.path()}));
  EXPECT_FALSE(state.message);
}

TEST_F(QuickstartProceed, NoConfigurationWritesTheTemplate) {
  test_support::ScopedEnv dev("DEV_MODE", std::nullopt);
  const auto path = dir_ / "tessild.toml";
  auto state = chosen(dir_.path().string());
  auto choice = quickstart_choice(state);
  ASSERT_TRUE(choice);
  // The false says that no configuration was loaded, so a new file is made from the template.
  ASSERT_TRUE(write_quickstart_choice(state, *choice, path, false)) << *state.message;
  const std::string text = read_file(path);
  // The template's lines end in CRLF, and the filled-in values keep to that.
  EXPECT_NE(text.find("command = \"hermes\"\r\nargs = [\"acp\"]"), std::string::npos) << text;
  EXPECT_NE(text.find('#'), std::string::npos) << "the template's comments";
  auto loaded = config::load_config(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->workspace.path, dir_.path());
  EXPECT_FALSE(loaded->credentials);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Read and write for the owner alone, as this file can also hold the harness token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(QuickstartProceed, ALoadedConfigurationIsRewrittenInPlace) {
  const auto path = dir_ / "tessild.toml";
  std::ofstream(path) << "# my settings\n[tessil]\nstorage_url = \"http://127.0.0.1:9\" # local\n\n"
                         "[harness]\ncommand = \"old\"\n\n[workspace]\npath = \"/old\"\n";
  auto state = chosen(dir_.path().string());
  auto choice = quickstart_choice(state);
  ASSERT_TRUE(choice);
  // The true selects an edit of the existing text, so comments and settings the form does not know
  // stay as they were.
  ASSERT_TRUE(write_quickstart_choice(state, *choice, path, true)) << *state.message;
  const std::string text = read_file(path);
  // Compared byte for byte, trailing comment included, up to the tables that are rewritten.
  EXPECT_TRUE(
      text.starts_with("# my settings\n[tessil]\nstorage_url = \"http://127.0.0.1:9\" # local\n"))
      << text;
  auto loaded = config::load_config(path);
  ASSERT_TRUE(loaded);
  // The old table had no args, so these are added and not merely replaced.
  EXPECT_EQ(loaded->harness, hermes().harness());
  EXPECT_EQ(loaded->workspace.path, dir_.path());
  EXPECT_EQ(loaded->tessil.storage_url, "http://127.0.0.1:9");
}

TEST_F(QuickstartProceed, AWriteFailureBecomesTheMessage) {
  const auto path = dir_ / "tessild.toml";
  auto state = chosen(dir_.path().string());
  auto choice = quickstart_choice(state);
  ASSERT_TRUE(choice);
  // The file went away, or became unreadable, after it was loaded.
  EXPECT_FALSE(write_quickstart_choice(state, *choice, path, true));
  EXPECT_EQ(state.message, "failed to read config at " + path.string());
  EXPECT_TRUE(state.message_is_error);

  // A table header without its closing bracket: the file can be read but not parsed, which gives
  // another message.
  std::ofstream(path) << "[harness\n";
  EXPECT_FALSE(write_quickstart_choice(state, *choice, path, true));
  EXPECT_EQ(state.message, "invalid TOML at " + path.string());
  // Writing a new file does not create missing parent directories, and the failure must leave no
  // trace of them.
  EXPECT_FALSE(write_quickstart_choice(state, *choice, dir_ / "no/such/dir/tessild.toml", false));
  EXPECT_TRUE(state.message_is_error);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
}

}  // namespace
}  // namespace tessild::tui
