/*
 * Checks how parsed TOML becomes a `Config` and how a refusal is worded and shown. Reader tests
 * pass a text through `read` and compare either the whole `Config` or the exact message of the
 * first fault, which depends on whether keys are visited in sorted or in document order. Excerpt
 * tests fill in a `TomlReadError` by hand and call `positioned` with a text, so they can cover
 * lines that would not parse. They pin three things together: which characters are starred, how
 * control characters are escaped, and where the marker stands after both.
 */
#include "config/config_reader.hpp"

#include <gtest/gtest.h>

namespace tessild::config {
namespace {

// The texts given to this helper are well-formed TOML, so a refusal comes from the reader's checks
// of keys and types and not from the syntax.
std::expected<Config, TomlReadError> read(std::string_view text) {
  return deserialize_config_from_value(toml::parse(text));
}

constexpr std::string_view kMinimal =
    "[harness]\ncommand = \"hermes\"\n[workspace]\npath = \"/w\"\n";

// Comparing with a default `Config` that has two fields filled in covers the defaults of the
// sections as a whole; the single checks below pin what some of those defaults are.
TEST(ConfigReader, MinimalFileTakesEveryDefault) {
  auto config = read(kMinimal);
  ASSERT_TRUE(config) << config.error().what();
  Config expected;
  expected.harness.command = "hermes";
  expected.workspace.path = "/w";
  EXPECT_EQ(*config, expected);
  EXPECT_EQ(config->tessil, TessilApi{});
  EXPECT_FALSE(config->credentials);
  EXPECT_TRUE(config->trovik.focus);
  EXPECT_FALSE(config->trovik.model);
  EXPECT_TRUE(config->update.auto_update);
}

TEST(ConfigReader, ProductionAddressesShareTheGatewayHost) {
  TessilApi api;
  ASSERT_TRUE(api.api_url.starts_with("https://"));
  ASSERT_TRUE(api.api_url.ends_with("/agent-harness"));
  // `/agent-harness` is 14 characters long, so what is left is the scheme and host without a final
  // slash. The storage address must be that host plus one path segment, hence the search for a
  // second slash.
  const std::string host = api.api_url.substr(0, api.api_url.size() - 14);
  ASSERT_TRUE(api.storage_url.starts_with(host + "/"));
  EXPECT_EQ(api.storage_url.substr(host.size() + 1).find('/'), std::string::npos);
  EXPECT_TRUE(api.web_url.starts_with("https://"));
  EXPECT_TRUE(api.web_url.ends_with("/app"));
}

// `[tessil]` sets a single key here, so the other two addresses must fall back to production one
// by one and not as a section. An empty `repo_url` is a present value, unlike a missing one.
TEST(ConfigReader, ReadsEverySection) {
  auto config = read(R"(
[tessil]
web_url = "http://localhost:3000/app"
[credentials]
harness_id = "67E55044-10B1-426F-9247-BB680E5FE0C8"
token = "tshk_abc"
[harness]
command = "claude"
args = []
env = { B = "2", A = "1" }
[workspace]
path = "/src/w"
repo_url = ""
[trovik]
focus = false
[update]
auto = false
)");
  ASSERT_TRUE(config) << config.error().what();
  EXPECT_EQ(config->tessil.web_url, "http://localhost:3000/app");
  EXPECT_EQ(config->tessil.api_url, TessilApi::production_api_url());
  EXPECT_EQ(config->tessil.storage_url, TessilApi::production_storage_url());
  ASSERT_TRUE(config->credentials);
  // The file spells the id in upper case; the parsed id prints in lower case.
  EXPECT_EQ(config->credentials->harness_id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_TRUE(config->harness.args.empty());
  std::vector<std::string> names;
  // The file lists `B` before `A`, and the loaded environment yields them in key order.
  for (const auto& [k, v] : config->harness.env) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(config->workspace.repo_url, std::optional<std::string>(""));
  EXPECT_FALSE(config->trovik.focus);
  EXPECT_FALSE(config->trovik.model);
  EXPECT_FALSE(config->trovik.storage_path);
  EXPECT_TRUE(config->trovik.arguments.empty());
  EXPECT_FALSE(config->update.auto_update);
}

// `name` becomes part of the test's name, so it must be unique in the table and made of letters,
// digits and underscores.
struct Refusal {
  const char* name;
  std::string text;
  std::string error;  // the unpositioned text, key line included
};

class ConfigRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ConfigRefusal, GivesTheReadersMessage) {
  auto config = read(GetParam().text);
  ASSERT_FALSE(config);
  // `what()` carries the message and, where there is one, the line with the key path, but no
  // position, since the reader was not given the text.
  EXPECT_EQ(config.error().what(), GetParam().error);
}

// Ends with its table open, so a key written directly after it, such as `args = "acp"`, belongs to
// `[harness]`. `w` goes last where a case needs both.
const std::string h = "[harness]\ncommand = \"x\"\n";
const std::string w = "[workspace]\npath = \"/w\"\n";

// A wrong type names the key itself, as in `update.auto`, while a missing or undeclared field
// names the table around it, and at the top level no such line appears. `Harness = 1` also lacks
// `harness`, yet the undeclared key is reported first. The list of expected names reads as one
// name, as `a` or `b`, or as "one of" for three and more. The position in a UUID error counts from
// 1: the `z` that ends the 36-character id is found at 36.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigRefusal,
    ::testing::Values(
        Refusal{"empty", "", "missing field `harness`\n"},
        Refusal{"no_harness", w, "missing field `harness`\n"},
        Refusal{"no_workspace", h, "missing field `workspace`\n"},
        Refusal{"workspace_without_path", h + "[workspace]\nrepo_url = \"r\"\n",
                "missing field `path`\nin `workspace`\n"},
        Refusal{"undeclared_section_before_missing", "Harness = 1\n",
                "unknown field `Harness`, expected one of `tessil`, `credentials`, `harness`, "
                "`workspace`, `trovik`, `update`\n"},
        Refusal{"unknown_single", h + w + "[update]\nauto = true\nnever = 1\n",
                "unknown field `never`, expected `auto`\nin `update`\n"},
        Refusal{"unknown_or", h + "[workspace]\npath = \"/w\"\nrepo = \"r\"\n",
                "unknown field `repo`, expected `path` or `repo_url`\nin `workspace`\n"},
        Refusal{"unknown_one_of", "[harness]\nCommand = \"x\"\n" + w,
                "unknown field `Command`, expected one of `command`, `args`, `env`\n"
                "in `harness`\n"},
        Refusal{"auto_string", h + w + "[update]\nauto = \"yes\"\n",
                "invalid type: string \"yes\", expected a boolean\nin `update.auto`\n"},
        Refusal{"command_integer", "[harness]\ncommand = 1\n" + w,
                "invalid type: integer `1`, expected a string\nin `harness.command`\n"},
        Refusal{"args_string", h + "args = \"acp\"\n" + w,
                "invalid type: string \"acp\", expected a sequence\nin `harness.args`\n"},
        Refusal{"args_element", h + "args = [\"a\", 2]\n" + w,
                "invalid type: integer `2`, expected a string\nin `harness.args`\n"},
        Refusal{"env_value", h + "env = { A = 1 }\n" + w,
                "invalid type: integer `1`, expected a string\nin `harness.env.A`\n"},
        Refusal{"env_not_map", h + "env = []\n" + w,
                "invalid type: sequence, expected a map\nin `harness.env`\n"},
        Refusal{"path_float", h + "[workspace]\npath = 1.5\n",
                "invalid type: floating point `1.5`, expected path string\nin `workspace.path`\n"},
        Refusal{"command_inf", "[harness]\ncommand = inf\n" + w,
                "invalid type: floating point `inf`, expected a string\nin `harness.command`\n"},
        Refusal{"command_negative_inf", "[harness]\ncommand = -inf\n" + w,
                "invalid type: floating point `-inf`, expected a string\nin `harness.command`\n"},
        Refusal{"command_nan", "[harness]\ncommand = nan\n" + w,
                "invalid type: floating point `NaN`, expected a string\nin `harness.command`\n"},
        Refusal{"section_not_table", "harness = \"x\"\n" + w,
                "invalid type: string \"x\", expected struct Harness\nin `harness`\n"},
        Refusal{"section_as_array", "harness = [\"x\"]\n" + w,
                "invalid type: sequence, expected struct Harness\nin `harness`\n"},
        Refusal{"datetime_as_string", "[harness]\ncommand = 1979-05-27\n" + w,
                "invalid type: datetime, expected a string\nin `harness.command`\n"},
        Refusal{"token_alone", h + w + "[credentials]\ntoken = \"t\"\n",
                "missing field `harness_id`\nin `credentials`\n"},
        Refusal{"uuid_not_string", h + w + "[credentials]\nharness_id = 5\ntoken = \"t\"\n",
                "invalid type: integer `5`, expected a formatted UUID string\n"
                "in `credentials.harness_id`\n"},
        Refusal{"uuid_bad_length", h + w + "[credentials]\nharness_id = \"abc\"\ntoken = \"t\"\n",
                "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found "
                "3\nin `credentials.harness_id`\n"},
        Refusal{"uuid_bad_char",
                h + w +
                    "[credentials]\nharness_id = \"67e55044-10b1-426f-9247-bb680e5fe0cz\"\ntoken = "
                    "\"t\"\n",
                "UUID parsing failed: invalid character: expected [0-9a-fA-F-], found `z` at 36\n"
                "in `credentials.harness_id`\n"},
        // Keys are visited in ascending byte order, so `args` is met before
        // `zzz` and `credentials` before `harness`, whatever the file's order.
        Refusal{"first_in_sorted_order", "[harness]\nzzz = 1\nargs = 3\ncommand = \"x\"\n" + w,
                "invalid type: integer `3`, expected a sequence\nin `harness.args`\n"},
        Refusal{"sections_sorted", "[harness]\ncommand = 1\n[credentials]\nx = 1\n" + w,
                "unknown field `x`, expected `harness_id` or `token`\nin `credentials`\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Both spellings give the same tables as bracketed headers, so the reader need not know how a
// section was written.
TEST(ConfigReader, DottedAndInlineTablesReadAlike) {
  auto dotted = read("harness.command = \"x\"\nworkspace = { path = \"/w\" }\n");
  ASSERT_TRUE(dotted) << dotted.error().what();
  EXPECT_EQ(dotted->harness.command, "x");
  EXPECT_EQ(dotted->workspace.path, "/w");
}

TEST(ConfigReader, DocumentOrderMeetsTheFirstFaultOfTheText) {
  const std::string text = "[harness]\nzzz = 1\nargs = 3\ncommand = \"x\"\n" + w;
  auto config = deserialize_config_in_document_order(toml::parse(text));
  ASSERT_FALSE(config);
  // The message alone holds neither position nor key path. `positioned` adds the line, the excerpt
  // and a marker as wide as the key, three characters for `zzz`.
  EXPECT_EQ(config.error().message,
            "unknown field `zzz`, expected one of `command`, `args`, `env`");
  EXPECT_EQ(config.error().line, 2u);
  EXPECT_EQ(config.error().column, 1u);
  EXPECT_EQ(config.error().positioned(text),
            "TOML parse error at line 2, column 1\n  |\n2 | zzz = 1\n  | ^^^\n"
            "unknown field `zzz`, expected one of `command`, `args`, `env`\n");
}

struct ExcerptCase {
  const char* name;
  std::string line;
  std::string shown;  // the excerpt line of the positioned error
};

class PositionedExcerpt : public ::testing::TestWithParam<ExcerptCase> {};

// The harness token must not reach an error text through the excerpt; the
// marker keeps its column. As the reader's refusal of a parsed document.
TEST_P(PositionedExcerpt, HidesTokenValues) {
  // The line keeps its default of 1. Column 3 puts two blanks before the marker, whatever has been
  // starred on the line above it.
  TomlReadError e;
  e.message = "m";
  e.column = 3;
  e.parsed = true;
  EXPECT_EQ(e.positioned(GetParam().line), "TOML parse error at line 1, column 3\n  |\n1 | " +
                                               GetParam().shown + "\n  |   ^\nm\n");
}

// Each hidden character gives one star, so columns do not move: the 11 characters of `tshk_secret`
// become 11 stars, an escaped quote counts as the two characters it is written with, and a
// two-byte letter counts as one. Quotes and keys stay visible, and a comment keeps only its `#`.
// In an inline table with a `token` key the neighbouring values are starred as well. The key must
// match as a whole: `tokens` and `my_token` are shown, and so is `token = x` inside a command
// string.
INSTANTIATE_TEST_SUITE_P(
    Table, PositionedExcerpt,
    ::testing::Values(
        ExcerptCase{"plain", "token = \"tshk_secret\"", "token = \"***********\""},
        ExcerptCase{"inline_table",
                    "credentials = { harness_id = \"x\", token = 'tshk_s', scope = 1 }",
                    "credentials = { harness_id = \"*\", token = '******', scope = * }"},
        ExcerptCase{"dotted_with_escape", "credentials.token=\"a\\\"b\" # c",
                    "credentials.token=\"****\" #**"},
        ExcerptCase{"quoted_key_multibyte", "\"token\" = \"\xC3\xA9t\"", "\"token\" = \"**\""},
        ExcerptCase{"unterminated", "  token = \"tshk_abc", "  token = \"********"},
        ExcerptCase{"bare_value", "token = tshk_abc # c", "token = ******** #**"},
        ExcerptCase{"other_keys_shown", "tokens = \"a\"\tmy_token = \"b\"",
                    "tokens = \"a\"\\tmy_token = \"b\""},
        ExcerptCase{"inside_a_string_shown", "command = \"token = x\"", "command = \"token = x\""},
        ExcerptCase{"key_like_text_in_a_string",
                    "c = { a = \"x token =\", token = \"tshk\", b = 'y, token = z' }",
                    "c = { a = \"*********\", token = \"****\", b = '************' }"},
        ExcerptCase{"byte_order_mark_dropped",
                    "\xEF\xBB\xBF"
                    "a = 1",
                    "a = 1"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The excerpt line and the marker line of a positioned error, without the
// gutter.
std::pair<std::string, std::string> excerpt_of(const std::string& positioned) {
  // Collects the finished lines: heading, empty gutter, excerpt, marker, then the message. A last
  // piece without a newline would be dropped.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = positioned.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(positioned.substr(start, nl - start));
  // The gutter is as wide as the line number plus three, so it is measured on the excerpt line and
  // cut from both. For `1 | ` that is 4. `at` throws when the error has fewer lines, which fails
  // the test.
  const std::size_t gutter = lines.at(2).find(" | ") + 3;
  return {lines.at(2).substr(gutter), lines.at(3).substr(gutter)};
}

// `line` and `column` say where the fault is in the document and count from 1, while `marker_at`
// counts from 0 in the text as shown. The two drift apart when a character is shown as several.
struct DocumentCase {
  const char* name;
  std::string document;
  std::size_t line;
  std::size_t column;
  std::string shown;
  std::size_t marker_at;  // display columns before the marker
};

class DocumentExcerpt : public ::testing::TestWithParam<DocumentCase> {};

// What a line shows depends on where it stands in the document: in which
// table, inside which string. "SECRET" stands for the token.
TEST_P(DocumentExcerpt, ShowsNoSecretAndMarksTheFault) {
  const DocumentCase& c = GetParam();
  // `parsed` keeps its default here, unlike in the test above, because these documents may be
  // broken anywhere and their structure cannot be relied on.
  TomlReadError e;
  e.message = "m";
  e.line = c.line;
  e.column = c.column;
  auto [shown, marker] = excerpt_of(e.positioned(c.document));
  EXPECT_EQ(shown, c.shown);
  EXPECT_EQ(marker, std::string(c.marker_at, ' ') + "^");
}

// Is 1006 characters long: five up to and including the opening quote, 1000 letters and the
// closing quote.
const std::string long_line = "b = \"" + std::string(1000, 'a') + "\"";

INSTANTIATE_TEST_SUITE_P(
    Table, DocumentExcerpt,
    ::testing::Values(
        DocumentCase{"multi_line_basic_continuation", "a = 1\ntoken = \"\"\"\nSECRET\n\x01\"\"\"\n",
                     3, 2, "******", 1},
        DocumentCase{"multi_line_literal_continuation", "token = '''\nSECRET x'''\n", 2, 8,
                     "********'''", 7},
        DocumentCase{"backslash_continuation", "token = \"\"\"abc\\\n   SECRET\"\"\" x\n", 2, 14,
                     "*********\"\"\" *", 13},
        DocumentCase{"escaped_key", "\"tok\\u0065n\" = \"SECRET\" x\n", 1, 25,
                     "\"tok\\u0065n\" = \"******\" *", 24},
        DocumentCase{"spelled_apart_key", "To_Ken = \"SECRET\" x\n", 1, 19, "To_Ken = \"******\" *",
                     18},
        DocumentCase{"key_after_byte_order_mark", "\xEF\xBB\xBFtoken = \"SECRET\" x\n", 1, 18,
                     "token = \"******\" *", 17},
        DocumentCase{"key_after_stray_byte_order_mark", "a = 1\n\xEF\xBB\xBFtoken = \"SECRET\" x\n",
                     2, 19, "\xEF\xBB\xBFtoken = \"******\" *", 18},
        DocumentCase{"string_holding_quotes", "token = \"SE\\\"CR'ET\" x\n", 1, 21,
                     "token = \"*********\" *", 20},
        DocumentCase{"literal_holding_a_quote", "token = 'SE\"CRET' x\n", 1, 19,
                     "token = '*******' *", 18},
        DocumentCase{"any_key_in_credentials", "[credentials]\nharness_id = \"SECRET\" x\n", 2, 23,
                     "harness_id = \"******\" *", 22},
        DocumentCase{"quoted_credentials_header", "[ \"cred\\u0065ntials\" ]\nid = SECRET x\n", 2,
                     13, "id = ****** *", 12},
        DocumentCase{"credentials_sub_table", "[credentials.more]\nid = \"SECRET\"\n", 2, 6,
                     "id = \"******\"", 5},
        DocumentCase{"token_in_an_array", "token = [\n  \"SECRET\", 1 x\n]\n", 2, 15,
                     "  \"******\", * *", 14},
        DocumentCase{"token_after_unclosed_array", "x = [1,\n[credentials]\ntoken = \"SECRET\"\n",
                     3, 1, "***** = \"******\"", 0},
        DocumentCase{"key_after_a_fault_on_its_line", "x = 1 token = \"SECRET\"\n", 1, 7,
                     "x = * ***** = \"******\"", 6},
        DocumentCase{"token_form_under_any_key", "command = \"tshk_SECRET\" x\n", 1, 25,
                     "command = \"***********\" x", 24},
        DocumentCase{"other_strings_shown", "[harness]\ncommand = \"agent\" x\n", 2, 19,
                     "command = \"agent\" x", 18},
        DocumentCase{"comments_hidden", "a = 1 x # SECRET\n", 1, 7, "a = 1 x #*******", 6},
        DocumentCase{"control_characters_escaped", "a = \"\x1b[31m\xc2\x9b\" x\n", 1, 14,
                     "a = \"\\u{1b}[31m\\u{9b}\" x", 23},
        DocumentCase{"tab_escaped", "\ta = 1 x\n", 1, 8, "\\ta = 1 x", 8},
        DocumentCase{"fault_past_the_line_end", "a = \"x\n", 1, 7, "a = \"x", 6},
        DocumentCase{"cut_around_the_fault", long_line, 1, 500,
                     "..." + std::string(100, 'a') + "...", 43},
        DocumentCase{"cut_only_after", long_line, 1, 3, "b = \"" + std::string(95, 'a') + "...",
                     2}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A line of many megabytes is neither copied whole nor shown whole.
TEST(PositionedError, ExcerptOfAHugeLineIsBounded) {
  // The closing quote is character `size + 6` and the stray `z` is `size + 8`, which is the column
  // set below.
  const std::size_t size = 8 << 20;
  std::string document = "x = \"" + std::string(size, 'y') + "\" z\n";
  TomlReadError e;
  e.message = "m";
  e.column = size + 8;
  const std::string text = e.positioned(document);
  // The limit is far below the 8 MiB of the line, so the test fails as soon as the excerpt grows
  // with the input.
  EXPECT_LT(text.size(), 400u) << text.size();
  auto [shown, marker] = excerpt_of(text);
  // Forty characters are kept before the fault: 38 letters, the quote and the blank. Nothing
  // follows the `z`, so there are no dots after it.
  EXPECT_EQ(shown, "..." + std::string(38, 'y') + "\" z");
  EXPECT_EQ(marker, std::string(3 + 38 + 2, ' ') + "^");
}

TEST(PositionedError, MessageAndKeysShowControlCharactersEscaped) {
  TomlReadError e;
  e.message = "saw '\x1b]0;x\x07' and '\xc2\x9b'";
  e.keys = {"a\x1b", "b"};
  EXPECT_EQ(e.what(), "saw '\\u{1b}]0;x\\u{7}' and '\\u{9b}'\nin `a\\u{1b}.b`\n");
  EXPECT_TRUE(e.positioned("a = 1\n").ends_with("\nsaw '\\u{1b}]0;x\\u{7}' and '\\u{9b}'\n"));
}

}  // namespace
}  // namespace tessild::config
