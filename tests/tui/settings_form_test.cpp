/*
 * Checks how the settings panel turns configuration into rows of text and typed text back into
 * TOML. Two sources are kept apart: settings_row_value shows a loaded Config, while
 * form_field_text and set_form_field work on the editable document. A typed value is trimmed and
 * checked before it is stored, and a refusal must leave the document exactly as it was. Values
 * with several words pass through shell quoting in both directions, so splitting and joining have
 * to be inverses.
 */
#include "tui/settings_form.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/shell_words.hpp"
#include "config/load.hpp"
#include "support/temp_dir.hpp"

namespace tessild::tui {
namespace {

using test_support::TempDir;

// Text that fails to parse is reported with EXPECT and replaced by an empty document, because
// ASSERT cannot be used in a function that returns a value. The path is a filler: forms built here
// are never saved.
config::ConfigForm form_of(const std::string& text) {
  auto document = config::TomlDocument::parse(text);
  EXPECT_TRUE(document) << text;
  return {document ? std::move(*document) : config::TomlDocument{}, "unused.toml"};
}

config::Config config_with(std::string command, std::vector<std::string> args) {
  config::Config c;
  c.harness.command = std::move(command);
  c.harness.args = std::move(args);
  c.workspace.path = "/w";
  return c;
}

// Ends with a newline, so expected documents can be built by appending a table that starts with a
// blank line.
const std::string base =
    "[harness]\ncommand = \"trovik\"\nargs = [\"trovik-acp\"]\n\n"
    "[workspace]\npath = \"/w\"\n";

TEST(SettingsRows, TrovikRowsOnlyForAnExactFirstArgument) {
  struct Case {
    std::vector<std::string> args;
    std::size_t rows;
  };
  // The match is exact in case, blanks and position: "Trovik-acp", " trovik-acp" and a
  // "trovik-acp" in second place all leave just the two common rows. Arguments after the first do
  // not matter, so "--x" behind it still gives six.
  const Case cases[] = {
      {{}, 2},
      {{"trovik-acp"}, 6},
      {{"trovik-acp", "--x"}, 6},
      {{"Trovik-acp"}, 2},
      {{" trovik-acp"}, 2},
      {{"--x", "trovik-acp"}, 2},
  };
  for (const auto& c : cases) {
    auto rows = visible_settings_rows(config_with("trovik", c.args));
    ASSERT_EQ(rows.size(), c.rows) << testing::PrintToString(c.args);
    EXPECT_EQ(rows[0], SettingsRow::Agent);
    EXPECT_EQ(rows[1], SettingsRow::Workspace);
  }
  auto six = visible_settings_rows(config_with("trovik", {"trovik-acp"}));
  std::vector<std::string_view> labels;
  for (auto row : six) labels.push_back(settings_row_label(row));
  EXPECT_EQ(labels, (std::vector<std::string_view>{"Agent", "Workspace", "Model", "Extra args",
                                                   "Storage", "Open sessions"}));
}

TEST(SettingsRows, DisplayedValues) {
  auto hermes = config_with("hermes", {"acp"});
  auto trovik = config_with("trovik", {"trovik-acp"});
  auto tuned = trovik;
  tuned.trovik.model = "gpt-x";
  tuned.trovik.arguments = {"--flag", "two words"};
  tuned.trovik.storage_path = "/data/trovik";
  tuned.trovik.focus = false;
  struct Case {
    const config::Config* config;
    SettingsRow row;
    std::string shown;
  };
  // Unset values show what will apply in their place, such as "Agent default", except for Extra
  // args, which stays empty. Arguments are joined with quotes where needed: "--flag" and "two
  // words" become --flag 'two words', which can be split again without loss.
  const Case cases[] = {
      {&hermes, SettingsRow::Agent, "Hermes Agent"},
      {&trovik, SettingsRow::Agent, "Custom (trovik)"},
      {&hermes, SettingsRow::Workspace, "/w"},
      {&trovik, SettingsRow::Model, "Agent default"},
      {&tuned, SettingsRow::Model, "gpt-x"},
      {&trovik, SettingsRow::ExtraArgs, ""},
      {&tuned, SettingsRow::ExtraArgs, "--flag 'two words'"},
      {&trovik, SettingsRow::Storage, "Automatic (~/.tessild/trovik)"},
      {&tuned, SettingsRow::Storage, "/data/trovik"},
      // A configuration without [trovik] reads with focus on.
      {&trovik, SettingsRow::OpenSessions, "Foreground"},
      {&tuned, SettingsRow::OpenSessions, "Background"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(settings_row_value(c.row, *c.config), c.shown) << settings_row_label(c.row);
}

TEST(SettingsRows, PrefillReadsTheFormWithItsTypes) {
  auto full = form_of(base +
                      "\n[trovik]\nmodel = \"m\"\narguments = [1, \"--a\", \"b c\"]\n"
                      "storage_path = \"/s\"\n");
  auto wrong_types =
      form_of("[workspace]\npath = 5\n\n[trovik]\nmodel = true\narguments = \"x\"\n");
  auto bare = form_of("");
  struct Case {
    const config::ConfigForm* form;
    SettingsRow row;
    std::string text;
  };
  // A value of the wrong type reads as empty text and not as an error. In a list only the
  // offending element is dropped: [1, "--a", "b c"] gives --a 'b c'. Agent and Open sessions have
  // no text to prefill, because they are selected and not typed.
  const Case cases[] = {
      {&full, SettingsRow::Workspace, "/w"},
      {&full, SettingsRow::Model, "m"},
      {&full, SettingsRow::ExtraArgs, "--a 'b c'"},
      {&full, SettingsRow::Storage, "/s"},
      {&full, SettingsRow::Agent, ""},
      {&full, SettingsRow::OpenSessions, ""},
      {&wrong_types, SettingsRow::Workspace, ""},
      {&wrong_types, SettingsRow::Model, ""},
      {&wrong_types, SettingsRow::ExtraArgs, ""},
      {&bare, SettingsRow::ExtraArgs, ""},
      {&bare, SettingsRow::Storage, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(form_field_text(*c.form, c.row), c.text) << settings_row_label(c.row);
}

// Runs the test in a directory that holds a "work" directory, so a relative
// text would name something that exists.
class WorkspaceRow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "work");
    std::filesystem::create_directory(dir_ / "real");
    std::ofstream(dir_ / "file.txt") << "x";
    // The three links cover a directory, a file and a target that does not exist, since the
    // existence check has to follow links.
    std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "link");
    std::filesystem::create_symlink(dir_ / "file.txt", dir_ / "file-link");
    std::filesystem::create_symlink(dir_ / "gone", dir_ / "dangling");
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // The old directory is restored here because dir_ is destroyed only after TearDown, and the
  // process should not be left inside a directory that is going away.
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  TempDir dir_;
  std::filesystem::path old_cwd_;
};

TEST_F(WorkspaceRow, RulesInOrder) {
  const std::string d = dir_.path().string();
  struct Case {
    std::string typed;
    std::optional<std::string> refusal;
    std::string stored;
  };
  // The order of the checks decides the message: trim, then empty, then absolute, then existing
  // directory. "work" does exist in the current directory, yet it is refused as not absolute.
  // Trimming covers Unicode blanks too, so a lone no-break space counts as empty. What is stored
  // is the trimmed text itself: links are not resolved and "real/../work" is not shortened.
  const Case cases[] = {
      {" " + d + "/real ", std::nullopt, d + "/real"},
      {"\t" + d + "/work\u3000\n", std::nullopt, d + "/work"},
      {d + "/link", std::nullopt, d + "/link"},
      {d + "/real/../work", std::nullopt, d + "/real/../work"},
      {"", "Workspace must not be empty", ""},
      {" \u00a0 ", "Workspace must not be empty", ""},
      {"work", "Workspace must be an absolute path", ""},
      {"./work", "Workspace must be an absolute path", ""},
      {"~/work", "Workspace must be an absolute path", ""},
      {"C:\\work", "Workspace must be an absolute path", ""},
      {d + "/file.txt", "Workspace must be an existing directory", ""},
      {d + "/file-link", "Workspace must be an existing directory", ""},
      {d + "/dangling", "Workspace must be an existing directory", ""},
      {d + "/missing", "Workspace must be an existing directory", ""},
  };
  for (const auto& c : cases) {
    auto form = form_of(base);
    const std::string before = form.document.render();
    auto refusal = set_form_field(form, SettingsRow::Workspace, c.typed);
    EXPECT_EQ(refusal, c.refusal) << c.typed;
    // A refused value must not change even the layout of the document, so the whole rendered text
    // is compared.
    if (c.refusal)
      EXPECT_EQ(form.document.render(), before) << c.typed;
    else
      EXPECT_EQ(form_field_text(form, SettingsRow::Workspace), c.stored) << c.typed;
  }
}

TEST(TypedRows, StoreTrovikKeys) {
  const std::string trovik =
      "\n[trovik]\nmodel = \"old\"\narguments = [\"--keep\"]\n"
      "storage_path = \"/old\"\n";
  struct Case {
    const char* name;
    std::string before;
    SettingsRow row;
    std::string typed;
    std::optional<std::string> refusal;
    std::string after_trovik;  // the text after the harness and workspace tables
  };
  // Blank text depends on the row. Model and Storage drop their key, and no table is created just
  // to hold nothing, while Extra args keeps its key with an empty list. Extra args is split before
  // it is stored, so --flag "two words" becomes two elements, and an open quote is refused.
  // Storage must be absolute but, unlike Workspace, need not exist. The selected rows refuse any
  // typed text.
  const Case cases[] = {
      {"model set, trimmed", trovik, SettingsRow::Model, "  new  ", std::nullopt,
       "\n[trovik]\nmodel = \"new\"\narguments = [\"--keep\"]\nstorage_path = \"/old\"\n"},
      {"model blank removes", trovik, SettingsRow::Model, "   ", std::nullopt,
       "\n[trovik]\narguments = [\"--keep\"]\nstorage_path = \"/old\"\n"},
      {"model creates the table", "", SettingsRow::Model, "m", std::nullopt,
       "\n[trovik]\nmodel = \"m\"\n"},
      {"model blank without table", "", SettingsRow::Model, "", std::nullopt, ""},
      {"args split by shell rules", trovik, SettingsRow::ExtraArgs, "--flag \"two words\"",
       std::nullopt,
       "\n[trovik]\nmodel = \"old\"\narguments = [\"--flag\", \"two words\"]\n"
       "storage_path = \"/old\"\n"},
      {"args empty keeps the key", trovik, SettingsRow::ExtraArgs, " ", std::nullopt,
       "\n[trovik]\nmodel = \"old\"\narguments = []\nstorage_path = \"/old\"\n"},
      {"args open quote", trovik, SettingsRow::ExtraArgs, "--a \"b", "missing closing quote",
       trovik},
      {"storage need not exist", trovik, SettingsRow::Storage, " /nowhere ", std::nullopt,
       "\n[trovik]\nmodel = \"old\"\narguments = [\"--keep\"]\nstorage_path = \"/nowhere\"\n"},
      {"storage empty removes", trovik, SettingsRow::Storage, "", std::nullopt,
       "\n[trovik]\nmodel = \"old\"\narguments = [\"--keep\"]\n"},
      {"storage relative", trovik, SettingsRow::Storage, "data",
       "Storage must be an absolute path, or empty for automatic", trovik},
      {"storage drive letter", trovik, SettingsRow::Storage, "D:\\nowhere",
       "Storage must be an absolute path, or empty for automatic", trovik},
      {"agent", trovik, SettingsRow::Agent, "hermes acp", "Agent is selected rather than typed",
       trovik},
      {"open sessions", trovik, SettingsRow::OpenSessions, "true",
       "Open sessions is selected rather than typed", trovik},
  };
  for (const auto& c : cases) {
    auto form = form_of(base + c.before);
    EXPECT_EQ(set_form_field(form, c.row, c.typed), c.refusal) << c.name;
    // Comparing the whole document also proves that the other keys keep their values and their
    // order.
    EXPECT_EQ(form.document.render(), base + c.after_trovik) << c.name;
  }
}

TEST(TypedRows, ToggleTakesTheOppositeOfTheLoadedValue) {
  auto loaded = config_with("trovik", {"trovik-acp"});
  loaded.trovik.focus = false;
  auto form = form_of(base);
  // The new value comes from the loaded configuration and not from the form: loaded false gives
  // true, and the missing table is added for it.
  toggle_trovik_focus(form, loaded);
  EXPECT_EQ(form.document.render(), base + "\n[trovik]\nfocus = true\n");
  // The save failed, so the loaded value is still false: the same value again.
  toggle_trovik_focus(form, loaded);
  EXPECT_EQ(form.document.render(), base + "\n[trovik]\nfocus = true\n");
  loaded.trovik.focus = true;
  toggle_trovik_focus(form, loaded);
  EXPECT_EQ(form.document.render(), base + "\n[trovik]\nfocus = false\n");
}

// What is stored reads back through the configuration reader and shows as
// typed, and an unchanged input stores the same words again.
TEST(TypedRows, StoredValuesShowAfterSaveAndReload) {
  TempDir dir;
  const auto path = dir / "tessild.toml";
  std::ofstream(path) << base;
  auto form = config::load_config_form(path);
  ASSERT_TRUE(form) << form.error().render_detailed();
  // The closing '' is an empty argument and has to survive as a third element. The blank model on
  // the next line must leave no key behind, so the reloaded file shows the default.
  ASSERT_EQ(set_form_field(*form, SettingsRow::ExtraArgs, "--flag \"two words\" ''"), std::nullopt);
  ASSERT_EQ(set_form_field(*form, SettingsRow::Model, "  "), std::nullopt);
  ASSERT_TRUE(config::save_config_form(*form));
  auto loaded = config::load_config(path);
  ASSERT_TRUE(loaded) << loaded.error().what();
  EXPECT_EQ(loaded->trovik.arguments, (std::vector<std::string>{"--flag", "two words", ""}));
  const std::string shown = settings_row_value(SettingsRow::ExtraArgs, *loaded);
  EXPECT_EQ(shown, "--flag 'two words' ''");
  EXPECT_EQ(settings_row_value(SettingsRow::Model, *loaded), "Agent default");

  // This text comes from the form and shown from the reloaded configuration, and both must use the
  // same quoting. The double quotes typed earlier come back as single ones, yet splitting them
  // gives the same three words, so the document does not change.
  const std::string prefill = form_field_text(*form, SettingsRow::ExtraArgs);
  EXPECT_EQ(prefill, shown);
  const std::string before = form->document.render();
  ASSERT_EQ(set_form_field(*form, SettingsRow::ExtraArgs, prefill), std::nullopt);
  EXPECT_EQ(form->document.render(), before);
}

TEST(JoinedLines, CommandLineSplitsBack) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string line;
  };
  // Words with blanks, quotes or a dollar sign are put in single quotes, and an empty word becomes
  // ''. A single quote cannot stand inside such quotes, so it's is written as 'it', an escaped
  // quote, then 's'. A command path with a blank is quoted in the same way, or it would split into
  // two words.
  const Case cases[] = {
      {"hermes", {"acp"}, "hermes acp"},
      {"/opt/my agent/run", {}, "'/opt/my agent/run'"},
      {"node", {"", "it's", "--x=$HOME"}, "node '' 'it'\\''s' '--x=$HOME'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent::command_line(c.command, c.args), c.line);
    auto words = agent::split_shell_words(c.line);
    ASSERT_TRUE(words) << c.line;
    // The command is the first word of the line, so it is put in front of the arguments before
    // comparing.
    std::vector<std::string> expected{c.command};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(*words, expected);
  }
  // A null pointer stands for no arguments at all and gives empty text.
  EXPECT_EQ(arguments_text(nullptr), "");
}

}  // namespace
}  // namespace tessild::tui
