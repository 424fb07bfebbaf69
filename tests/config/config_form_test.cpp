/*
 * Exercises editing a config as a TOML document and writing it back without disturbing the rest of
 * the file. The fixture writes a text to a temporary path and parses it into a `ConfigForm`; edits
 * change the form's document in memory, and a save checks the rendered text before it replaces the
 * file. Tests then compare the raw bytes, or read the file again with `load_config` to see that
 * the reader accepts the result. Other tests kill a forked child in the middle of a save and let
 * `acquire_instance_lock` clear what is left, or check the Quickstart template and the file made
 * from it.
 */
#include "config/config_form.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/instance_lock.hpp"
#include "config/load.hpp"
#include "config/support.hpp"
#include "platform/files.hpp"

namespace tessild::config {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Holds just the two required values, a harness command and a workspace path, so it loads as it
// stands and other texts are built around it. It ends inside `[workspace]`, so a bare key appended
// to it would land in that table.
const std::string valid = "[harness]\ncommand = \"x\"\n\n[workspace]\npath = \"/w\"\n";
// Ends with a newline while its table is still open, so a key appended directly after it belongs
// to `[credentials]`.
const std::string creds_a =
    "[credentials]\nharness_id = \"67e55044-10b1-426f-9247-bb680e5fe0c8\"\ntoken = \"tshk_a\"\n";

// The id is given with upper-case letters while the expected files hold `aaaaaaaa-...`, so the
// byte comparisons also check that the id is written in lower case.
HarnessCredentials credentials(std::string token) {
  return {*json::Uuid::parse("AAAAAAAA-10b1-426f-9247-bb680e5fe0c8"), std::move(token)};
}

// Follows symbolic links, and keeps only the permission bits together with setuid, setgid and
// sticky, so the result can be compared with a plain octal mode.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class ConfigFormTest : public ::testing::Test {
 protected:
  // Puts the text on disk first, so the form and the file start out equal. A failed load is
  // recorded as a test failure and gives an empty form, which lets the calling test run on instead
  // of reading a missing value.
  ConfigForm load(const std::string& text) {
    write_file(path_, text);
    auto form = load_config_form(path_);
    EXPECT_TRUE(form) << form.error().render_detailed();
    return form ? std::move(*form) : ConfigForm{};
  }

  // Must stay declared before `path_`, whose initialiser uses it; members are initialised in
  // declaration order.
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "tessild.toml";
};

// `sentence()` gives the outer message with the path, and `root()` the innermost cause. In `a = `
// four characters come before the line end, so the missing value is reported at column 5.
TEST_F(ConfigFormTest, LoadFailuresNameThePath) {
  auto missing = load_config_form(dir_ / "absent.toml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sentence(),
            "failed to read config at " + (dir_ / "absent.toml").string());
  write_file(path_, "a = \n");
  auto invalid = load_config_form(path_);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().sentence(), "invalid TOML at " + path_.string());
  EXPECT_TRUE(invalid.error().root().starts_with("TOML parse error at line 1, column 5\n"))
      << invalid.error().root();
}

// `before` and `after` are whole documents, so a case also pins the comments, blank lines and key
// order around the edit.
struct AgentCase {
  const char* name;
  std::string before;
  Harness agent;
  std::string after;
};

class ApplyAgent : public ::testing::TestWithParam<AgentCase> {};

TEST_P(ApplyAgent, RewritesHarnessAndTrovik) {
  auto doc = TomlDocument::parse(GetParam().before);
  ASSERT_TRUE(doc);
  // The path is a placeholder because the form is rendered and not saved.
  ConfigForm form{std::move(*doc), "unused"};
  apply_agent_to_form(form, GetParam().agent);
  EXPECT_EQ(form.document.render(), GetParam().after);
}

// Opens with a newline, which gives the blank line between `[harness]` and this table. Of its
// three keys, `model` and `arguments` go when the agent's args change, and `focus` stays.
const std::string trovik = "\n[trovik]\nmodel = \"m\"\narguments = [\"--x\"]\nfocus = false\n";

// The args, not the command, decide whether `model` and `arguments` survive. From `hermes` with
// `["acp"]` to `opencode` with `["acp"]` both stay; to `claude` with no args both go. Args stored
// as the string "acp" count as different from `["acp"]`, so `model` is dropped, while `["acp", 1]`
// compares equal once the integer is skipped, so `model` stays although the array is rewritten. A
// `[trovik]` table left without keys keeps its header, and an inline `harness` table stays inline.
INSTANTIATE_TEST_SUITE_P(
    Table, ApplyAgent,
    ::testing::Values(
        AgentCase{"same_args_other_command_keeps_trovik",
                  "[harness]\ncommand = \"hermes\" # agent\nargs = [\"acp\"]\n" + trovik,
                  {"opencode", {"acp"}, {}},
                  "[harness]\ncommand = \"opencode\" # agent\nargs = [\"acp\"]\n" + trovik},
        AgentCase{"other_args_remove_model_and_arguments",
                  "[harness]\ncommand = \"hermes\"\nargs = [\"acp\"]\n" + trovik,
                  {"claude", {}, {}},
                  "[harness]\ncommand = \"claude\"\nargs = []\n\n[trovik]\nfocus = false\n"},
        AgentCase{"emptied_trovik_stays",
                  "[harness]\ncommand = \"a\"\n[trovik]\nmodel = \"m\"\n",
                  {"b", {"acp"}, {}},
                  "[harness]\ncommand = \"b\"\nargs = [\"acp\"]\n[trovik]\n"},
        AgentCase{"args_not_an_array",
                  "[harness]\ncommand = \"a\"\nargs = \"acp\"\n[trovik]\nmodel = \"m\"\n",
                  {"a", {"acp"}, {}},
                  "[harness]\ncommand = \"a\"\nargs = [\"acp\"]\n[trovik]\n"},
        AgentCase{"non_string_element_skipped",
                  "[harness]\ncommand = \"a\"\nargs = [\"acp\", 1]\n[trovik]\nmodel = \"m\"\n",
                  {"a", {"acp"}, {}},
                  "[harness]\ncommand = \"a\"\nargs = [\"acp\"]\n[trovik]\nmodel = \"m\"\n"},
        AgentCase{"env_sorted_inline",
                  "[harness]\ncommand = \"a\"\nargs = []\n",
                  {"a", {}, {{"B", "2"}, {"A", "1"}}},
                  "[harness]\ncommand = \"a\"\nargs = []\nenv = { A = \"1\", B = \"2\" }\n"},
        AgentCase{"no_env_removes_it",
                  "[harness]\ncommand = \"a\"\nenv = { A = \"1\" }\nargs = []\n",
                  {"a", {}, {}},
                  "[harness]\ncommand = \"a\"\nargs = []\n"},
        AgentCase{"missing_harness_appended",
                  "[workspace]\npath = \"/w\"\n",
                  {"a", {"acp"}, {}},
                  "[workspace]\npath = \"/w\"\n\n[harness]\ncommand = \"a\"\nargs = [\"acp\"]\n"},
        AgentCase{"inline_harness_edited_in_place",
                  "harness = { command = \"a\", env = { X = \"1\" } }\n",
                  {"b", {"acp"}, {}},
                  "harness = { command = \"b\", args = [\"acp\"] }\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The values are replaced inside the existing table, so the comment above it and the sections
// below it keep their bytes.
TEST_F(ConfigFormTest, CredentialsStoredInPlaceThenCleared) {
  ConfigForm form = load("# paired\n" + creds_a + "\n" + valid);
  ASSERT_TRUE(save_form_credentials(form, credentials("tshk_b")));
  EXPECT_EQ(read_file(path_),
            "# paired\n[credentials]\nharness_id = \"aaaaaaaa-10b1-426f-9247-bb680e5fe0c8\"\n"
            "token = \"tshk_b\"\n\n" +
                valid);
  auto config = load_config(path_);
  ASSERT_TRUE(config) << config.error().what();
  EXPECT_EQ(config->credentials, credentials("tshk_b"));

  // The same form is used again after its first save. Clearing takes out the header and both keys
  // but leaves the blank line that followed them, hence the empty line between the comment and
  // `[harness]`.
  ASSERT_TRUE(clear_form_credentials(form));
  EXPECT_EQ(read_file(path_), "# paired\n\n" + valid);
  EXPECT_FALSE(load_config(path_)->credentials);
}

// Without a `[credentials]` table one is added at the end, set off by a blank line, and the text
// before it is unchanged.
TEST_F(ConfigFormTest, FirstCredentialsAppendATable) {
  ConfigForm form = load(valid);
  ASSERT_TRUE(save_form_credentials(form, credentials("tshk_c")));
  EXPECT_EQ(read_file(path_), valid +
                                  "\n[credentials]\nharness_id = "
                                  "\"aaaaaaaa-10b1-426f-9247-bb680e5fe0c8\"\ntoken = \"tshk_c\"\n");
}

// load_config reads a file that opens with a byte-order mark, so pairing
// must be able to store its token there too.
TEST_F(ConfigFormTest, ByteOrderMarkFileTakesCredentials) {
  const std::string before = "\xEF\xBB\xBF" + valid;
  ConfigForm form = load(before);
  // Shows that the reader accepts the file before the save, so a failure further down belongs to
  // the save.
  ASSERT_TRUE(load_config(path_));
  ASSERT_TRUE(save_form_credentials(form, credentials("tshk_bom")));
  // The new table goes at the end, so the old text, its mark included, must still be an unbroken
  // prefix of the file.
  EXPECT_TRUE(read_file(path_).starts_with(before));
  auto config = load_config(path_);
  ASSERT_TRUE(config) << config.error().report().render_detailed();
  EXPECT_EQ(config->credentials, credentials("tshk_bom"));
}

// A refused save must not show the token it was given, even where the
// faulty key shares its line.
TEST_F(ConfigFormTest, RefusedSaveNeverShowsTheToken) {
  ConfigForm form = load(
      "credentials = { harness_id = \"67e55044-10b1-426f-9247-bb680e5fe0c8\", "
      "token = \"tshk_old\", scope = \"all\" }\n" +
      valid);
  auto saved = save_form_credentials(form, credentials("tshk_SECRET_new"));
  ASSERT_FALSE(saved);
  const std::string text = saved.error().render_detailed();
  EXPECT_EQ(text.find("tshk_SECRET_new"), std::string::npos) << text;
  EXPECT_NE(text.find("TOML parse error at line 1, column "), std::string::npos) << text;
  EXPECT_NE(text.find("unknown field `scope`"), std::string::npos) << text;
}

// The save renders the form's own document and does not merge with the disk, so text written there
// in the meantime is replaced even when there is nothing to clear.
TEST_F(ConfigFormTest, ClearingWithoutCredentialsStillValidatesAndWrites) {
  ConfigForm form = load(valid);
  write_file(path_, "changed behind our back");
  ASSERT_TRUE(clear_form_credentials(form));
  EXPECT_EQ(read_file(path_), valid);

  // Has no `[workspace]`, so validation refuses the write although no credentials had to be
  // removed.
  ConfigForm broken = load("[harness]\ncommand = \"x\"\n");
  EXPECT_FALSE(clear_form_credentials(broken));
}

TEST_F(ConfigFormTest, RefusedSaveLeavesTheFileByteIdentical) {
  const std::string before = creds_a + "scope = \"all\"\n" + valid;
  ConfigForm form = load(before);
  auto saved = save_form_credentials(form, credentials("tshk_new"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().sentence(),
            "the edited config would not load; the value was rejected before writing");
  // The value of `scope` is starred because it stands in the credentials table, while the key
  // itself stays readable and is underlined over its five characters.
  EXPECT_EQ(saved.error().root(),
            "TOML parse error at line 4, column 1\n  |\n4 | scope = \"***\"\n  | ^^^^^\n"
            "unknown field `scope`, expected `harness_id` or `token`\n");
  EXPECT_EQ(read_file(path_), before);
}

TEST_F(ConfigFormTest, MissingWorkspacePathCannotBeSaved) {
  ConfigForm form = load("[harness]\ncommand = \"x\"\n[workspace]\nrepo_url = \"r\"\n");
  auto saved = save_config_form(form);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().root().starts_with("TOML parse error at line 3, column 1\n"));
  EXPECT_TRUE(saved.error().root().ends_with("missing field `path`\n"));
}

TEST_F(ConfigFormTest, SetStringThenLoadReadsIt) {
  ConfigForm form = load(valid);
  // `valid` has no `[trovik]` table, so the setter has to create it. The inner quotes must be
  // escaped on writing for the value to come back unchanged.
  set_form_string(form, "trovik", "model", "opus \"4\"");
  set_form_value(form, "trovik", "focus", TomlValue::boolean(false));
  set_form_string(form, "workspace", "path", "/other");
  ASSERT_TRUE(save_config_form(form));
  auto config = load_config(path_);
  ASSERT_TRUE(config) << config.error().what();
  EXPECT_EQ(config->trovik.model, "opus \"4\"");
  EXPECT_FALSE(config->trovik.focus);
  EXPECT_EQ(config->workspace.path, "/other");
  remove_trovik_key(form, "model");
  // This key was not set, so removing it must leave a document that still saves.
  remove_trovik_key(form, "storage_path");
  ASSERT_TRUE(save_config_form(form));
  EXPECT_FALSE(load_config(path_)->trovik.model);
}

// A new file gets 0600, a 0644 file is tightened to 0600, and a 0400 file stays 0400: existing
// modes lose their group and other bits and gain none. The last case also shows that a read-only
// config does not stop a save.
TEST_F(ConfigFormTest, SavesArePrivate) {
  ConfigForm form = load(valid);
  std::filesystem::remove(path_);
  ASSERT_TRUE(save_config_form(form));
  EXPECT_EQ(mode_of(path_), 0600u);

  ::chmod(path_.c_str(), 0644);
  ASSERT_TRUE(save_config_form(form));
  EXPECT_EQ(mode_of(path_), 0600u);

  ::chmod(path_.c_str(), 0400);
  ASSERT_TRUE(save_config_form(form));
  EXPECT_EQ(mode_of(path_), 0400u);
}

// The form still holds the link's path. The link's target is relative and resolves against the
// directory of the link, so the new text must arrive in `real/t.toml` while `path_` itself remains
// a link.
TEST_F(ConfigFormTest, SymlinkIsFollowedAndStaysALink) {
  ConfigForm form = load(valid);
  std::filesystem::create_directory(dir_ / "real");
  std::filesystem::rename(path_, dir_ / "real" / "t.toml");
  std::filesystem::create_symlink("real/t.toml", path_);
  set_form_string(form, "workspace", "path", "/linked");
  ASSERT_TRUE(save_config_form(form));
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(load_config(dir_ / "real" / "t.toml")->workspace.path, "/linked");
}

// The long path makes the new document far larger than the old one, so the two cannot be confused
// when the file is read after the child has died.
TEST_F(ConfigFormTest, CrashBeforeTheRenameLeavesTheOldFileWhole) {
  const std::string before = valid + "# old\n";
  ConfigForm form = load(before);
  set_form_string(form, "workspace", "path", std::string(100000, 'p'));
  pid_t pid = ::fork();
  // The hook is set in the child, so the parent's saves are not affected. `_exit` skips
  // destructors, which keeps the child from removing the temporary directory that the parent still
  // reads.
  if (pid == 0) {
    platform::testing::set_save_step_hook([](platform::SaveStep step) {
      if (step == platform::SaveStep::Named) ::_exit(3);
    });
    (void)save_config_form(form);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 3 proves that the save reached the `Named` step; a save that ran through without it
  // would end the child with 0.
  ASSERT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(read_file(path_), before);
}

// A credential save killed at each of its steps, with unnamed temporaries
// and without: the file is the old one or the new one, whole, and once the
// next process holds the lock nothing else in the directory holds a token.
TEST_F(ConfigFormTest, ASaveKilledAtAnyStepLeavesNoCopyOfTheToken) {
  using platform::SaveStep;
  struct Case {
    SaveStep step;
    bool new_content;
  };
  // Only `Replaced` comes after the new text has taken the config's place, so it is the one step
  // that expects the new token.
  const Case cases[] = {{SaveStep::Created, false},
                        {SaveStep::Written, false},
                        {SaveStep::Named, false},
                        {SaveStep::Replaced, true}};
  // Lists everything in the directory except the config itself. Directory iteration has no fixed
  // order, so the names are sorted before they are compared.
  auto others = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path() != path_) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::string before = valid + creds_a;
  // Runs the four steps once with unnamed temporaries allowed and once with them refused, eight
  // kills in all.
  for (const bool unnamed : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "step " << static_cast<int>(c.step) << (unnamed ? ", unnamed" : ", named"));
      ConfigForm form = load(before);
      // Both test settings are made in the child and end with it, so each round starts from the
      // parent's unchanged state. SIGKILL cannot be caught, so no cleanup code gets to run.
      pid_t pid = ::fork();
      if (pid == 0) {
        platform::testing::refuse_unnamed_temporaries(!unnamed);
        platform::testing::set_save_step_hook([&](SaveStep step) {
          if (step == c.step) ::kill(::getpid(), SIGKILL);
        });
        (void)save_form_credentials(form, credentials("tshk_SECRET_new"));
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      const std::string now = read_file(path_);
      // This check and the next one together demand exactly one of the two tokens: a file holding
      // both, or neither, would be a mixture or a loss.
      EXPECT_EQ(now.find("tshk_SECRET_new") != std::string::npos, c.new_content) << now;
      EXPECT_EQ(now.find("tshk_a") != std::string::npos, !c.new_content) << now;
      // Only a named temporary outlives the kill, until the next start.
      const bool left = c.step == SaveStep::Named || (!unnamed && c.step != SaveStep::Replaced);
      // A kill at `Created` leaves nothing with unnamed temporaries and one file with named ones.
      // At `Named` one file is left either way, and at `Replaced` none, because the temporary has
      // become the config.
      EXPECT_EQ(others().size(), left ? 1u : 0u);
      // Taking the lock clears the left-over temporary and creates the lock file, which is then
      // the only other name. It is removed afterwards so that the next round counts from an empty
      // directory.
      ASSERT_TRUE(acquire_instance_lock(path_));
      EXPECT_EQ(others(), std::vector<std::string>{"tessild.toml.lock"});
      std::filesystem::remove(dir_ / "tessild.toml.lock");
    }
  }
}

// What the next start removes is only what a save of this file leaves.
TEST_F(ConfigFormTest, TheNextStartRemovesOnlyTheSavesOwnTemporaries) {
  write_file(path_, valid);
  // Each name misses the pattern in one way: no save marker, three or seven characters at the end
  // instead of six, a hyphen among the six, another config's name, or no leading dot.
  const std::vector<std::string> kept = {".tessild.toml.backup",
                                         ".tessild.toml.tessild-save-abc",
                                         ".tessild.toml.tessild-save-abcdefg",
                                         ".tessild.toml.tessild-save-ab-def",
                                         ".other.toml.tessild-save-abcdef",
                                         "tessild.toml.tessild-save-abcdef"};
  for (const auto& name : kept) write_file(dir_ / name, "x");
  // `dir123` fits the name pattern, but it is a directory, and those are left alone.
  std::filesystem::create_directory(dir_ / ".tessild.toml.tessild-save-dir123");
  // Fits in full: leading dot, this config's name, the marker and six letters or digits. It is the
  // one entry that has to go.
  write_file(dir_ / ".tessild.toml.tessild-save-Ab3dE9", "token = \"tshk_old\"");
  ASSERT_TRUE(acquire_instance_lock(path_));
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir_ / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / ".tessild.toml.tessild-save-dir123"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".tessild.toml.tessild-save-Ab3dE9"));
  EXPECT_EQ(read_file(path_), valid);
}

TEST_F(ConfigFormTest, MissingDirectoryIsAWriteFailure) {
  ConfigForm form = load(valid);
  // The form is loaded from a good path and then pointed at a directory that does not exist. The
  // save must report this as a write failure and must not create the directory.
  form.path = dir_ / "absent" / "tessild.toml";
  auto saved = save_config_form(form);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().sentence(), "failed to write config at " + form.path.string());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent"));
}

// Builds the text with CRLF line ends and takes the three addresses from the defaults of
// `TessilApi`, so a changed default does not need a second edit here. The `[tessil]` lines are
// commented out and set nothing when the file is loaded.
std::string expected_template() {
  const TessilApi api;
  return "# tessild configuration. Pairing adds a bearer token here; keep this file private.\r\n"
         "# Name, ownership, and permission bypass are set on the web at\r\n"
         "# Settings \u2192 Machines.\r\n"
         "\r\n"
         "# Development overrides; every key defaults to production.\r\n"
         "# [tessil]\r\n"
         "# api_url = \"" +
         api.api_url + "\"\r\n# storage_url = \"" + api.storage_url + "\"\r\n# web_url = \"" +
         api.web_url +
         "\"\r\n"
         "\r\n[harness]\r\ncommand = \"hermes\"\r\nargs = [\"acp\"]\r\n\r\n[workspace]\r\n"
         "path = \".\"\r\n";
}

TEST(Quickstart, TemplateIsByteExact) {
  EXPECT_EQ(quickstart_template(), expected_template());
}

TEST_F(ConfigFormTest, QuickstartWritesTheChosenAgentAndWorkspace) {
  ScopedEnv secrets("APP_SECRETS_JSON", std::nullopt);
  ScopedEnv dev("DEV_MODE", std::nullopt);
  ASSERT_TRUE(write_quickstart_config(path_, {"claude", {"--acp"}, {{"K", "v"}}}, dir_.path()));
  std::string expected = expected_template();
  const std::string agent_lines = "command = \"hermes\"\r\nargs = [\"acp\"]";
  // The expectation is the template with two replacements, so everything else, CRLF line ends
  // included, must match it byte for byte. The second one replaces the ten characters of `path =
  // "."`.
  expected.replace(expected.find(agent_lines), agent_lines.size(),
                   "command = \"claude\"\r\nargs = [\"--acp\"]\r\nenv = { K = \"v\" }");
  expected.replace(expected.find("path = \".\""), 10, "path = \"" + dir_.path().string() + "\"");
  EXPECT_EQ(read_file(path_), expected);
  EXPECT_EQ(mode_of(path_), 0600u);
  auto config = load_config(path_);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->tessil, TessilApi{});
}

// The value "0" still brings out the development section, so this setting is not read as a number
// or a boolean.
TEST_F(ConfigFormTest, DevModeAddsTessilAfterWorkspace) {
  ScopedEnv secrets("APP_SECRETS_JSON", std::nullopt);
  ScopedEnv dev("DEV_MODE", "0");
  ASSERT_TRUE(write_quickstart_config(path_, {"hermes", {"acp"}, {}}, dir_.path()));
  const std::string text = read_file(path_);
  const auto workspace = text.find("[workspace]\r\n");
  const auto tessil = text.find("\r\n[tessil]\r\napi_url = \"");
  ASSERT_NE(tessil, std::string::npos) << text;
  // A missing `[workspace]` header fails here too, since `npos` is the largest value and nothing
  // compares greater.
  EXPECT_GT(tessil, workspace);
  auto config = load_config(path_);
  ASSERT_TRUE(config);
  EXPECT_NE(config->tessil.api_url, TessilApi{}.api_url);
  EXPECT_TRUE(config->tessil.api_url.ends_with("/agent-harness"));
  EXPECT_TRUE(config->tessil.web_url.ends_with("/app"));
}

// Each path fails one condition: "." is a directory but relative, `missing` does not exist, and
// `file` exists but is no directory. The check comes before any writing, so no config may appear.
TEST_F(ConfigFormTest, QuickstartWorkspaceMustBeAnExistingAbsoluteDirectory) {
  write_file(dir_ / "file", "");
  for (const std::filesystem::path& workspace :
       {std::filesystem::path("."), dir_ / "missing", dir_ / "file"}) {
    auto written = write_quickstart_config(path_, {"hermes", {"acp"}, {}}, workspace);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().sentence(),
              "the Quickstart workspace must be an existing absolute directory");
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// A success passes through and the message is dropped. On failure the message becomes the
// sentence, and the system's own text stays reachable as the root.
TEST(IoErrorWithContext, MessageOverTheSystemError) {
  EXPECT_TRUE(io_error_with_context({}, "unused"));
  auto failed = io_error_with_context(
      std::unexpected(IoError::from(std::make_error_code(std::errc::permission_denied))),
      "could not create the workspace at /w");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().sentence(), "could not create the workspace at /w");
  EXPECT_EQ(failed.error().root(), std::make_error_code(std::errc::permission_denied).message());
}

}  // namespace
}  // namespace tessild::config
