/*
 * Writes small configuration files into a fresh temporary directory, loads them and checks which
 * kind of error comes back and how it is worded. A refusal carries a kind (Io, Parse or
 * WebSetting), a one-sentence what() that names the path and, where there is one, a cause() kept
 * apart from that sentence. Tests about file content go through load_text; tests about the file
 * itself prepare a path and call load_config directly. A parameterised table covers settings
 * refused ahead of the schema, and the last test builds errors by hand to see how a ConfigError
 * turns into a Report.
 */
#include "config/load.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "config/config_form.hpp"

#include "config/support.hpp"

namespace tessild::config {
namespace {

using test::TempDir;
using test::write_file;

// Starts with a table header, so a top-level key such as `identity = 1` has to be put in front of
// it; behind it, the key would belong to the table opened last.
constexpr std::string_view kValid = "[harness]\ncommand = \"x\"\n[workspace]\npath = \"/w\"\n";

// The fixed file name matters: tests build the expected path in an error message from `dir /
// "tessild.toml"`.
std::expected<Config, ConfigError> load_text(const TempDir& dir, std::string_view text) {
  write_file(dir / "tessild.toml", text);
  return load_config(dir / "tessild.toml");
}

TEST(LoadConfig, ReadsAValidFile) {
  TempDir dir;
  auto config = load_text(dir, kValid);
  // The streamed operand is evaluated only when the assertion fails, so error() is not reached on
  // a loaded config.
  ASSERT_TRUE(config) << config.error().report().render_detailed();
  EXPECT_EQ(config->harness.command, "x");
}

TEST(LoadConfig, MissingFileIsNotFound) {
  TempDir dir;
  auto config = load_config(dir / "absent.toml");
  ASSERT_FALSE(config);
  const ConfigError& e = config.error();
  EXPECT_EQ(e.kind(), ConfigError::Kind::Io);
  EXPECT_TRUE(e.is_not_found());
  EXPECT_EQ(e.path(), dir / "absent.toml");
  // The sentence holds the path alone; the system's reason is left to cause().
  EXPECT_EQ(e.what(), "failed to read config at " + (dir / "absent.toml").string());
}

TEST(LoadConfig, Utf16FileIsAnIoError) {
  TempDir dir;
  // The explicit length 6 keeps the NUL bytes: built from the bare literal, the string would stop
  // after `[` with 3 bytes. 0xFF can never occur in UTF-8, so the first byte already rules the
  // text out.
  auto config = load_text(dir, std::string("\xFF\xFE[\0h\0", 6));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().kind(), ConfigError::Kind::Io);
  EXPECT_FALSE(config.error().is_not_found());
  EXPECT_EQ(config.error().cause(), "stream did not contain valid UTF-8");
}

// Neither waits for a writer nor reads an endless or huge file whole.
TEST(LoadConfig, WhatIsNoConfigFileIsAnIoErrorSayingWhy) {
  TempDir dir;
  // Nobody opens this FIFO for writing, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::ofstream(dir / "huge").close();
  // One byte past the limit, the smallest size that must be refused. Resizing sets the length
  // without the test writing the data.
  std::filesystem::resize_file(dir / "huge", kMaxConfigFileBytes + 1);
  struct Case {
    std::filesystem::path path;
    std::string cause;
  };
  // The causes come from different checks: "Is a directory" is the system's own text for EISDIR,
  // the others are the loader's words. Every path goes through both loaders.
  for (const auto& c :
       {Case{dir / "fifo", "not a regular file"}, Case{"/dev/zero", "not a regular file"},
        Case{dir / "huge", "the file is larger than the 4 MiB a config may hold"},
        Case{dir.path(), "Is a directory"}}) {
    auto config = load_config(c.path);
    ASSERT_FALSE(config) << c.path;
    EXPECT_EQ(config.error().kind(), ConfigError::Kind::Io);
    EXPECT_EQ(config.error().what(), "failed to read config at " + c.path.string());
    EXPECT_EQ(config.error().cause(), c.cause);

    // The form loader reports the same fault as a Report, so sentence() must match what() above
    // and root() must match cause().
    auto form = load_config_form(c.path);
    ASSERT_FALSE(form) << c.path;
    EXPECT_EQ(form.error().sentence(), "failed to read config at " + c.path.string());
    EXPECT_EQ(form.error().root(), c.cause);
  }
}

TEST(LoadConfig, SyntaxErrorIsPositioned) {
  TempDir dir;
  // Column 10 is the second `=`: `broken` fills columns 1 to 6, the first `=` stands in 8 and the
  // second in 10.
  auto config = load_text(dir, "[harness]\ncommand = \"x\"\nbroken = = 1\n");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().kind(), ConfigError::Kind::Parse);
  EXPECT_EQ(config.error().what(), "invalid config at " + (dir / "tessild.toml").string());
  EXPECT_TRUE(config.error().cause()->starts_with("TOML parse error at line 3, column 10\n"))
      << *config.error().cause();
}

TEST(LoadConfig, SyntaxErrorOnTheTokenLineHidesTheToken) {
  TempDir dir;
  // The string is closed, and the stray `x` after it is the fault, so the error position falls on
  // the very line that holds the token.
  auto config = load_text(dir, "[credentials]\ntoken = \"tshk_secret\" x\n");
  ASSERT_FALSE(config);
  const std::string cause = *config.error().cause();
  EXPECT_TRUE(cause.starts_with("TOML parse error at line 2, column ")) << cause;
  EXPECT_EQ(cause.find("tshk_secret"), std::string::npos) << cause;
}

TEST(LoadConfig, RepeatedKeyIsASyntaxError) {
  TempDir dir;
  auto config = load_text(dir, "[harness]\ncommand = \"x\"\ncommand = \"y\"\n");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().kind(), ConfigError::Kind::Parse);
  EXPECT_TRUE(config.error().cause()->starts_with("TOML parse error at line 3,"));
}

TEST(LoadConfig, SchemaFaultHasNoPositionButTheKeyLine) {
  TempDir dir;
  // Valid TOML with a value of the wrong type. Comparing the whole cause, not just its start,
  // shows that no line or column is put before it.
  auto config = load_text(dir, "[harness]\ncommand = 1\n[workspace]\npath = \"/w\"\n");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().kind(), ConfigError::Kind::Parse);
  EXPECT_EQ(config.error().cause(),
            "invalid type: integer `1`, expected a string\nin `harness.command`\n");
}

// `key` is a ready phrase and is used twice: "`scope` in [credentials]" ends the sentence as
// "Delete `scope` in [credentials] from the file."
std::string web_sentence(const std::filesystem::path& p, std::string_view key) {
  return p.string() + " sets " + std::string(key) +
         ", which tessild no longer reads: a machine's name, access, and permission bypass are "
         "set in Tessil at Settings \u2192 Machines. Delete " +
         std::string(key) + " from the file.";
}

struct WebCase {
  const char* name;
  std::string text;
  std::optional<std::string_view> key;  // none: not a web setting
};

class WebSetting : public ::testing::TestWithParam<WebCase> {};

// Some of these files have no [harness] table at all, yet the web setting must be the fault
// reported, since that is what the user has to delete first.
TEST_P(WebSetting, IsRefusedBeforeTheSchema) {
  TempDir dir;
  auto config = load_text(dir, GetParam().text);
  ASSERT_FALSE(config);
  // Rows without a key must fail as ordinary Parse errors. Returning here also keeps the empty
  // optional from being dereferenced below.
  if (!GetParam().key) {
    EXPECT_EQ(config.error().kind(), ConfigError::Kind::Parse);
    return;
  }
  const ConfigError& e = config.error();
  ASSERT_EQ(e.kind(), ConfigError::Kind::WebSetting);
  EXPECT_EQ(e.key(), *GetParam().key);
  EXPECT_EQ(e.what(), web_sentence(dir / "tessild.toml", *GetParam().key));
  EXPECT_FALSE(e.cause());
}

// Ends inside [credentials], so a line appended to it, such as `scope = "all"`, becomes a key of
// that table.
const std::string creds =
    "[credentials]\nharness_id = \"67e55044-10b1-426f-9247-bb680e5fe0c8\"\n"
    "token = \"t\"\n";

// The rows named `identity_wins` and `scope_elsewhere` fix the limits: with both settings present
// [identity] is reported, and `scope` counts only inside credentials. Row names become test names,
// so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, WebSetting,
    ::testing::Values(
        WebCase{"identity_integer", "identity = 1\n" + std::string(kValid), "[identity]"},
        WebCase{"identity_table", "[identity]\nname = \"m\"\n", "[identity]"},
        WebCase{"scope_with_valid_credentials", std::string(kValid) + creds + "scope = \"all\"\n",
                "`scope` in [credentials]"},
        WebCase{"scope_inline", "credentials = { scope = 1 }\n", "`scope` in [credentials]"},
        WebCase{"identity_wins", "identity = 1\ncredentials = { scope = 1 }\n", "[identity]"},
        WebCase{"credentials_string", std::string(kValid) + "credentials = \"x\"\n", std::nullopt},
        WebCase{"scope_elsewhere", "[harness]\ncommand = \"x\"\nscope = 1\n", std::nullopt},
        WebCase{"identity_in_section", "[harness]\ncommand = \"x\"\nidentity = 1\n", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ConfigError, SentenceAloneAgainstTheReportWithItsCause) {
  auto parse = ConfigError::parse("/c/tessild.toml", "missing field `harness`\n");
  EXPECT_EQ(parse.what(), "invalid config at /c/tessild.toml");
  Report r = parse.report();
  EXPECT_EQ(r.sentence(), "invalid config at /c/tessild.toml");
  EXPECT_EQ(r.type_name(), "tessild::config::ConfigError");
  EXPECT_EQ(r.root(), "missing field `harness`\n");
  // Formatting a Report with `{}` gives the sentence without the cause.
  EXPECT_EQ(fmt::format("{}", r), "invalid config at /c/tessild.toml");

  auto web = ConfigError::web_setting("/c/t.toml", ConfigError::kIdentitySetting);
  // A web setting has no cause, so the chain holds the sentence alone.
  EXPECT_EQ(web.report().chain().size(), 1u);
  EXPECT_EQ(web.kind(), ConfigError::Kind::WebSetting);
  EXPECT_EQ(web.path(), "/c/t.toml");
  EXPECT_EQ(web.key(), "[identity]");
}

}  // namespace
}  // namespace tessild::config
