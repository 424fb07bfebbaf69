/*
 * Checks how a variable is looked up when APP_SECRETS_JSON may hold a JSON object that overrides
 * the process environment. A table of cases sets both sources through ScopedEnv and compares what
 * read_env returns. Separate tests cover the two kinds of error, a table that changes between
 * lookups, and the helpers for HOME and DEV_MODE.
 */
#include "config/env.hpp"

#include <gtest/gtest.h>

#include "config/support.hpp"

namespace tessild::config {
namespace {

using test::ScopedEnv;

// In the three optional fields nullopt means absent, which differs from an empty string: a member
// set to "" must win over the environment and come back as "".
struct OverrideCase {
  const char* name;
  std::optional<std::string> secrets;  // APP_SECRETS_JSON
  std::optional<std::string> env;      // the process's own TESSILD_T_VAR
  std::optional<std::string> expected;
};

class ReadEnv : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(ReadEnv, OverrideTableBeforeTheEnvironment) {
  ScopedEnv secrets("APP_SECRETS_JSON", GetParam().secrets);
  ScopedEnv var("TESSILD_T_VAR", GetParam().env);
  EXPECT_EQ(read_env("TESSILD_T_VAR"), GetParam().expected);
}

// A member that is not a string comes back as compact JSON text, so 1.50 gives 1.5 and null gives
// the word null rather than falling back to the environment. The table counts only when the whole
// text is one JSON object: a single x after the closing brace voids it, and the environment
// answers instead.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadEnv,
    ::testing::Values(
        OverrideCase{"unset_table", std::nullopt, "env", "env"},
        OverrideCase{"member_wins", R"({"TESSILD_T_VAR": "json"})", "env", "json"},
        OverrideCase{"member_without_env", R"({"TESSILD_T_VAR": "json"})", std::nullopt, "json"},
        OverrideCase{"escapes_decoded", R"({"TESSILD_T_VAR": "a\"\u00e9\n"})", std::nullopt,
                     "a\"\xC3\xA9\n"},
        OverrideCase{"empty_string_present", R"({"TESSILD_T_VAR": ""})", "env", ""},
        OverrideCase{"integer", R"({"TESSILD_T_VAR": 5})", std::nullopt, "5"},
        OverrideCase{"float_compact", R"({"TESSILD_T_VAR": 1.50})", std::nullopt, "1.5"},
        OverrideCase{"boolean", R"({"TESSILD_T_VAR": true})", std::nullopt, "true"},
        OverrideCase{"null", R"({"TESSILD_T_VAR": null})", "env", "null"},
        OverrideCase{"object_compact", R"({"TESSILD_T_VAR": { "a" : [1, 2] }})", std::nullopt,
                     R"({"a":[1,2]})"},
        OverrideCase{"last_occurrence", R"({"TESSILD_T_VAR": "a", "TESSILD_T_VAR": "b"})",
                     std::nullopt, "b"},
        OverrideCase{"case_sensitive", R"({"tessild_t_var": "json"})", "env", "env"},
        OverrideCase{"blanks_around", " \t\n{\"TESSILD_T_VAR\": \"json\"}\r\n ", "env", "json"},
        OverrideCase{"array_ignored", R"(["TESSILD_T_VAR"])", "env", "env"},
        OverrideCase{"string_ignored", R"("TESSILD_T_VAR")", "env", "env"},
        OverrideCase{"invalid_ignored", R"({"TESSILD_T_VAR": )", "env", "env"},
        OverrideCase{"trailing_character", R"({"TESSILD_T_VAR": "json"}x)", "env", "env"},
        OverrideCase{"absent_everywhere", R"({})", std::nullopt, std::nullopt},
        OverrideCase{"not_utf8_env", std::nullopt, "\xFF", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// In the value below, 0xC3 opens a two-byte UTF-8 sequence that the bracket cannot finish.
// read_env gives nullopt for bad bytes and for a missing variable alike, so the two are told apart
// here through the error.
TEST(ReadEnv, NotUnicodeIsToldApartFromAbsent) {
  ScopedEnv secrets("APP_SECRETS_JSON", std::nullopt);
  ScopedEnv bad("TESSILD_T_VAR", "\xC3(");
  EXPECT_EQ(env_var_with_overrides("TESSILD_T_VAR").error(), EnvVarError::NotUnicode);
  EXPECT_EQ(env_var_with_overrides("TESSILD_T_ABSENT").error(), EnvVarError::NotPresent);
}

TEST(ReadEnv, TableIsReadAgainOnEveryLookup) {
  ScopedEnv var("TESSILD_T_VAR", "env");
  {
    // The inner scope ends the table's life before the last lookup, which must then find the
    // environment's value again. A lookup that cached the table would still give "one" or "two".
    ScopedEnv secrets("APP_SECRETS_JSON", R"({"TESSILD_T_VAR": "one"})");
    EXPECT_EQ(read_env("TESSILD_T_VAR"), "one");
    ::setenv("APP_SECRETS_JSON", R"({"TESSILD_T_VAR": "two"})", 1);
    EXPECT_EQ(read_env("TESSILD_T_VAR"), "two");
  }
  EXPECT_EQ(read_env("TESSILD_T_VAR"), "env");
}

TEST(ReadEnv, HomeAndDevModeFromTheTable) {
  // HOME is in both sources with different values, so the result shows which one was read. The
  // JSON false must arrive as the text "false", not as an absent variable.
  ScopedEnv secrets("APP_SECRETS_JSON", R"({"HOME": "/from/json", "DEV_MODE": false})");
  ScopedEnv home("HOME", "/from/env");
  ScopedEnv dev("DEV_MODE", std::nullopt);
  EXPECT_EQ(read_home_var(), "/from/json");
  EXPECT_EQ(dev_mode_env(), "false");
}

}  // namespace
}  // namespace tessild::config
