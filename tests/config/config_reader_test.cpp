#include "config/config_reader.hpp"

#include <gtest/gtest.h>

namespace tessild::config {
namespace {

std::expected<Config, TomlReadError> read(std::string_view text) {
  return deserialize_config_from_value(toml::parse(text));
}

constexpr std::string_view minimal =
    "[harness]\ncommand = \"hermes\"\n[workspace]\npath = \"/w\"\n";

TEST(ConfigReader, MinimalFileTakesEveryDefault) {
  auto config = read(minimal);
  ASSERT_TRUE(config) << config.error().text();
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
  const std::string host = api.api_url.substr(0, api.api_url.size() - 14);
  ASSERT_TRUE(api.storage_url.starts_with(host + "/"));
  EXPECT_EQ(api.storage_url.substr(host.size() + 1).find('/'), std::string::npos);
  EXPECT_TRUE(api.web_url.starts_with("https://"));
  EXPECT_TRUE(api.web_url.ends_with("/app"));
}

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
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->tessil.web_url, "http://localhost:3000/app");
  EXPECT_EQ(config->tessil.api_url, TessilApi::production_api_url());
  EXPECT_EQ(config->tessil.storage_url, TessilApi::production_storage_url());
  ASSERT_TRUE(config->credentials);
  EXPECT_EQ(config->credentials->harness_id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_TRUE(config->harness.args.empty());
  std::vector<std::string> names;
  for (const auto& [k, v] : config->harness.env) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(config->workspace.repo_url, std::optional<std::string>(""));
  EXPECT_FALSE(config->trovik.focus);
  EXPECT_FALSE(config->trovik.model);
  EXPECT_FALSE(config->trovik.storage_path);
  EXPECT_TRUE(config->trovik.arguments.empty());
  EXPECT_FALSE(config->update.auto_update);
}

struct Refusal {
  const char* name;
  std::string text;
  std::string error;  // the unpositioned text, key line included
};

class ConfigRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ConfigRefusal, GivesTheReadersMessage) {
  auto config = read(GetParam().text);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().text(), GetParam().error);
}

const std::string h = "[harness]\ncommand = \"x\"\n";
const std::string w = "[workspace]\npath = \"/w\"\n";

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

TEST(ConfigReader, DottedAndInlineTablesReadAlike) {
  auto dotted = read("harness.command = \"x\"\nworkspace = { path = \"/w\" }\n");
  ASSERT_TRUE(dotted) << dotted.error().text();
  EXPECT_EQ(dotted->harness.command, "x");
  EXPECT_EQ(dotted->workspace.path, "/w");
}

TEST(ConfigReader, DocumentOrderMeetsTheFirstFaultOfTheText) {
  const std::string text = "[harness]\nzzz = 1\nargs = 3\ncommand = \"x\"\n" + w;
  auto config = deserialize_config_in_document_order(toml::parse(text));
  ASSERT_FALSE(config);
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
// marker keeps its column.
TEST_P(PositionedExcerpt, HidesTokenValues) {
  TomlReadError e;
  e.message = "m";
  e.column = 3;
  EXPECT_EQ(e.positioned(GetParam().line), "TOML parse error at line 1, column 3\n  |\n1 | " +
                                               GetParam().shown + "\n  |   ^\nm\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PositionedExcerpt,
    ::testing::Values(
        ExcerptCase{"plain", "token = \"tshk_secret\"", "token = \"***********\""},
        ExcerptCase{"inline_table",
                    "credentials = { harness_id = \"x\", token = 'tshk_s', scope = 1 }",
                    "credentials = { harness_id = \"x\", token = '******', scope = 1 }"},
        ExcerptCase{"dotted_with_escape", "credentials.token=\"a\\\"b\" # c",
                    "credentials.token=\"****\" # c"},
        ExcerptCase{"quoted_key_multibyte", "\"token\" = \"\xC3\xA9t\"", "\"token\" = \"**\""},
        ExcerptCase{"unterminated", "  token = \"tshk_abc", "  token = \"********"},
        ExcerptCase{"bare_value", "token = tshk_abc # c", "token = ******** # c"},
        ExcerptCase{"other_keys_shown", "tokens = \"a\"\tmy_token = \"b\"",
                    "tokens = \"a\"\tmy_token = \"b\""},
        ExcerptCase{"inside_a_string_shown", "command = \"token = x\"", "command = \"token = x\""},
        ExcerptCase{"key_like_text_in_a_string",
                    "c = { a = \"x token =\", token = \"tshk\", b = 'y, token = z' }",
                    "c = { a = \"x token =\", token = \"****\", b = 'y, token = z' }"},
        ExcerptCase{"byte_order_mark_dropped",
                    "\xEF\xBB\xBF"
                    "a = 1",
                    "a = 1"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tessild::config
