/*
 * Checks a scan that reports TOML text whose keys, tables and values nest beyond a bound, first by
 * itself and then through the two config loaders. Table cases build text from repeated pieces on
 * both sides of the bound. Later tests write such text to a temporary file, load it, and read the
 * error's wording and position. One further test covers the matching of secret key names.
 */
#include "config/toml_scan.hpp"

#include <pthread.h>

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/config_form.hpp"
#include "config/load.hpp"
#include "config/support.hpp"
#include "config/toml_corpus.hpp"

namespace tessild::config {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// `a.a. ... .a` with n parts.
std::string dotted(std::size_t n) {
  // n must be at least 1: n - 1 is unsigned and would wrap to a huge count for 0. dotted(3) is two
  // "a." and a final "a", so a.a.a.
  return repeat("a.", n - 1) + "a";
}

struct NestingCase {
  const char* name;
  std::string text;
  bool too_deep;
};

class Nesting : public ::testing::TestWithParam<NestingCase> {};

// Compares only whether something was found; the position is left to
// ErrorPointsAtThePartBeyondTheBound.
TEST_P(Nesting, IsBoundedAcrossKeysTablesAndValues) {
  EXPECT_EQ(find_excess_nesting(GetParam().text).has_value(), GetParam().too_deep);
}

// With the bound at 32, a header of 16 parts counts 2 * 16 = 32 and passes, while 17 parts give
// 34. header_and_key_add_up reaches 20 + 13 = 33, though neither half is too deep alone. Forty
// dotted parts are reported after a fault on the line, but not inside an array left open.
INSTANTIATE_TEST_SUITE_P(
    Table, Nesting,
    ::testing::Values(
        NestingCase{"dotted_key_at_the_bound", dotted(kMaxTomlDepth) + " = 1\n", false},
        NestingCase{"dotted_key_beyond", dotted(kMaxTomlDepth + 1) + " = 1\n", true},
        NestingCase{"dotted_key_without_value", dotted(5000) + "\n", true},
        NestingCase{"quoted_and_spaced_parts", repeat("\"a\" . 'b' . ", 20) + "c = 1\n", true},
        NestingCase{"header_parts_count_twice", "[" + dotted(kMaxTomlDepth / 2) + "]\n", false},
        NestingCase{"header_beyond", "[" + dotted(kMaxTomlDepth / 2 + 1) + "]\n", true},
        NestingCase{"array_header_beyond", "[[" + dotted(kMaxTomlDepth / 2 + 1) + "]]\n", true},
        NestingCase{"header_and_key_add_up",
                    "[" + dotted(10) + "]\n" + dotted(kMaxTomlDepth - 19) + " = 1\n", true},
        NestingCase{"arrays", "x = " + repeat("[", 40) + repeat("]", 40) + "\n", true},
        NestingCase{"inline_tables", "x = " + repeat("{ a = ", 40) + "1" + repeat(" }", 40), true},
        NestingCase{"arrays_of_inline_tables_over_lines",
                    "x = [\n" + repeat("{ k = [\n", 20) + "1" + repeat("]}\n", 20) + "]\n", true},
        NestingCase{"shallow_after_deep_ends", "x = [[[1]]]\ny = [[[2]]]\n", false},
        NestingCase{"after_a_fault_on_the_line", "x = 1 " + dotted(40) + " = 2\n", true},
        NestingCase{"in_an_unclosed_array", "x = [\n" + dotted(40) + " = 2\n", false},
        NestingCase{"brackets_in_strings",
                    "x = \"" + repeat("[{", 100) + "\"\ny = '" + repeat("[", 100) + "'\n", false},
        NestingCase{
            "keys_in_a_multi_line_string",
            "x = \"\"\"\n" + dotted(100) + " = 1\n\"\"\"\ny = '''\n" + dotted(100) + "'''\n",
            false},
        NestingCase{"brackets_in_comments", "# " + repeat("[", 100) + "\nx = 1 # {{{{\n", false},
        NestingCase{"dots_in_values", "x = [" + repeat("1.5, ", 1000) + "2.5]\n", false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(Nesting, RealFilesAreFarFromTheBound) {
  for (const char* text : test::toml_corpus) EXPECT_FALSE(find_excess_nesting(text)) << text;
}

// The whole name has to match once case, '_', '-', surrounding blanks and a leading byte order
// mark are set aside: To_Ken matches, while token2 and the singular credential do not.
TEST(SecretKey, ReadsEverySpellingOfTheTwoNames) {
  for (std::string_view key : {"token", "TOKEN", "To_Ken", " token ", "\xEF\xBB\xBFtoken",
                               "credentials", "Credentials", "cred-entials"})
    EXPECT_TRUE(is_secret_key(key)) << key;
  for (std::string_view key : {"tokens", "my_token", "token2", "tok", "credential", "harness_id"})
    EXPECT_FALSE(is_secret_key(key)) << key;
}

// Runs `body` on a thread with a small stack, as a worker thread may have.
void on_small_stack(std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 << 10);
  pthread_t thread;
  // pthread_create takes a plain function pointer, so the lambda captures nothing and gets the
  // body through its argument.
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
  // The thread works on a pointer to the parameter, so the join has to come before this function
  // returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A few kilobytes of key overflowed toml++'s recursion on such a stack.
TEST(Nesting, DeepFileIsAnInvalidConfigEvenOnASmallStack) {
  test::TempDir dir;
  const auto path = dir / "tessild.toml";
  for (const std::string& text : {"[harness]\n" + dotted(4000) + " = 1\n",
                                  "[" + dotted(4000) + "]\n", "x = " + repeat("[", 4000)}) {
    test::write_file(path, text);
    on_small_stack([&] {
      auto config = load_config(path);
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error().what(), "invalid config at " + path.string());
      const std::string cause = *config.error().cause();
      EXPECT_TRUE(cause.starts_with("TOML parse error at line ")) << cause;
      EXPECT_TRUE(cause.ends_with("\nkeys and values nest more than 32 levels deep\n")) << cause;

      auto form = load_config_form(path);
      ASSERT_FALSE(form);
      EXPECT_EQ(form.error().sentence(), "invalid TOML at " + path.string());
      EXPECT_EQ(form.error().root(), cause);
    });
  }
}

TEST(Nesting, ErrorPointsAtThePartBeyondTheBound) {
  test::TempDir dir;
  // The byte order mark must not hide the header: without the header's two levels the first part
  // beyond the bound would be the 33rd, at column 65. With them it is the 31st, and thirty parts
  // of two characters put it at 30 * 2 + 1 = 61.
  test::write_file(dir / "t.toml", "\xEF\xBB\xBF[harness]\n" + dotted(40) + " = 1\n");
  auto config = load_config(dir / "t.toml");
  ASSERT_FALSE(config);
  // [harness] counts two levels, so the 31st part is the first too deep.
  EXPECT_TRUE(config.error().cause()->starts_with("TOML parse error at line 2, column 61\n"))
      << *config.error().cause();
}

}  // namespace
}  // namespace tessild::config
