/*
 * Checks the TOML lexer piece by piece: strings, dotted keys, bare values and comments. Each case
 * compares the offsets of the returned token and the position where the lexer stops, since
 * whatever reads next starts there. Strings and key parts hand their content to a sink passed by
 * the caller; Decoded collects it as text, and NoText is used to walk a string for its extent
 * alone. Malformed input still yields a token, with flags that say what was wrong.
 */
#include "config/toml_lexer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace tessild::config {
namespace {

// Decodes what the lexer tells, as toml++ would.
struct Decoded {
  std::string text;
  void add_byte(char c) { text += c; }
  // An unknown escape letter shows up as `?`, which is why `\q` is expected to read as "?".
  void add_escape(char letter) { text += escaped_char(letter).value_or('?'); }
  void add_code_point(std::uint32_t cp) { text::append_utf8(text, cp); }
  bool settled() const { return false; }
};

struct StringCase {
  const char* name;
  std::string input;  // starts at the opening quote
  std::string content;
  // An offset into the raw input, not into the decoded text: `"a\"b\\c\t"` decodes to 6
  // characters, but its content ends at offset 10.
  std::size_t end;    // of the content
  std::size_t after;  // where the lexer stands after the string
  // For an unclosed string `end` and `after` are equal, as there is no closing quote to step over.
  bool closed = true;
  bool valid_escapes = true;
};

class TomlLexerString : public ::testing::TestWithParam<StringCase> {};

// Reads the string twice, once collecting its text and once without, and requires the same extent
// from both.
TEST_P(TomlLexerString, ReadsContentAndExtent) {
  const StringCase& c = GetParam();
  TomlLexer lex(c.input);
  Decoded decoded;
  const TomlToken token = lex.string(decoded);
  EXPECT_EQ(decoded.text, c.content);
  EXPECT_EQ(token.end, c.end);
  EXPECT_EQ(lex.pos(), c.after);
  EXPECT_EQ(token.closed, c.closed);
  EXPECT_EQ(token.valid_escapes, c.valid_escapes);

  // A walk for the extent alone moves over plain bytes unread: it must end
  // in the same place.
  TomlLexer quick(c.input);
  NoText none;
  const TomlToken same = quick.string(none);
  EXPECT_EQ(same.begin, token.begin);
  EXPECT_EQ(same.end, token.end);
  EXPECT_EQ(same.closed, token.closed);
  EXPECT_EQ(quick.pos(), lex.pos());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TomlLexerString,
    ::testing::Values(
        StringCase{"basic_escapes", R"("a\"b\\c\t" = 1)", "a\"b\\c\t", 10, 11},
        StringCase{"unicode_escapes", R"("\u00e9\U0001F600!")", "\xC3\xA9\xF0\x9F\x98\x80!", 18,
                   19},
        StringCase{"short_unicode_escape", R"("\u00g")", std::string("\0g", 2), 6, 7, true, false},
        StringCase{"unknown_escape", R"("\q")", "?", 3, 4, true, false},
        StringCase{"one_line_ends_at_newline", "\"open\nnext\"", "open", 5, 5, false},
        StringCase{"one_line_ends_at_crlf", "\"open\r\nnext\"", "open", 5, 5, false},
        StringCase{"lone_cr_is_content", "\"a\rb\"", "a\rb", 4, 5},
        StringCase{"escaped_newline_runs_on", "\"a\\\nb\" x", "a?b", 5, 6, true, false},
        StringCase{"backslash_at_the_end", "\"tail\\", "tail", 6, 6, false},
        StringCase{"empty", "\"\" = 1", "", 1, 2},
        StringCase{"literal_keeps_backslashes", R"('C:\path\' x)", "C:\\path\\", 9, 10},
        StringCase{"literal_unclosed", "'open", "open", 5, 5, false},
        StringCase{"multi_line_trims_first_newline_and_escaped_breaks",
                   "\"\"\"\nline1 \\\n    line2\"\"\"", "line1 line2", 21, 24},
        StringCase{"multi_line_crlf_first_newline", "\"\"\"\r\nx\"\"\"", "x", 6, 9},
        StringCase{"multi_line_takes_two_more_quotes", "\"\"\"a\"\"\"\"\" x", "a", 6, 9},
        StringCase{"multi_line_escaped_quotes", R"("""a\"""b""")", "a\"\"\"b", 9, 12},
        StringCase{"multi_line_empty", "\"\"\"\"\"\"", "", 3, 6},
        StringCase{"multi_line_unclosed", "\"\"\"a\nb\"\"", "a\nb\"\"", 8, 8, false},
        StringCase{"multi_literal", "'''\nx\\n'''''", "x\\n", 9, 12},
        StringCase{"multi_literal_unclosed", "'''x''", "x''", 6, 6, false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

struct KeyCase {
  const char* name;
  std::string input;
  std::vector<std::string> parts;  // as read, up to the first part missing
  std::size_t after;
  bool well_formed = true;
};

class TomlLexerKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TomlLexerKey, ReadsDottedParts) {
  const KeyCase& c = GetParam();
  TomlLexer lex(c.input);
  std::vector<std::string> parts;
  bool well_formed = true;
  // Alternates parts and dots until no dot follows. A part missing after a dot ends the loop with
  // the earlier parts kept.
  do {
    Decoded decoded;
    const std::optional<TomlToken> part = lex.key_part(decoded);
    if (!part) break;
    // One malformed part marks the whole key, but reading goes on.
    well_formed = well_formed && part->well_formed();
    parts.push_back(decoded.text);
  } while (lex.dot());
  EXPECT_EQ(parts, c.parts);
  EXPECT_EQ(lex.pos(), c.after);
  EXPECT_EQ(well_formed, c.well_formed);
}

// Blanks around a dot are consumed, those before `=` are not: `a_-9 = 1` stops at 4. In `a. = 1`
// the dot and the blank behind it are taken, so the lexer stands at 3. Triple quotes are read as
// the empty key `""` and stop at 2, in front of the third quote.
INSTANTIATE_TEST_SUITE_P(
    Table, TomlLexerKey,
    ::testing::Values(
        KeyCase{"bare_and_quoted_with_blanks",
                R"(a.b . "c.d".'e\n' = 1)",
                {"a", "b", "c.d", "e\\n"},
                17},
        KeyCase{"escapes_decoded", R"("t\u006Fken"= 1)", {"token"}, 12},
        KeyCase{"blanks_before_the_equals_stay", "a_-9 = 1", {"a_-9"}, 4},
        KeyCase{"no_key", "= 1", {}, 0}, KeyCase{"dot_without_a_part", "a. = 1", {"a"}, 3},
        KeyCase{"bytes_of_non_ascii_characters", "\xC3\xA9t\xC3\xA9=1", {"\xC3\xA9t\xC3\xA9"}, 5},
        KeyCase{"quoted_key_is_one_line", "\"a\nb\" = 1", {"a"}, 2, false},
        KeyCase{"triple_quotes_are_no_key", "\"\"\"a\"\"\" = 1", {""}, 2},
        KeyCase{"bad_escape", R"("a\x" = 1)", {"a?"}, 5, false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(TomlLexer, BareValueEndsWhereAValueEnds) {
  // A blank ends a value unless it joins a date to a time: `1979-05-27 07:32:00` is one value,
  // while `1979-05-27 7` ends after the date. With nothing to read, as at `]`, the token is empty.
  const std::pair<std::string, std::string> cases[] = {
      {"1979-05-27 07:32:00 # c", "1979-05-27 07:32:00"},
      {"1979-05-27 # c", "1979-05-27"},
      {"1979-05-27 7", "1979-05-27"},
      {"true,false", "true"},
      {"+1_000]", "+1_000"},
      {"1.5}", "1.5"},
      {"inf\r\n", "inf"},
      {"x=1", "x"},
      {"]", ""},
  };
  for (const auto& [input, word] : cases) {
    TomlLexer lex(input);
    const TomlToken token = lex.bare_value();
    EXPECT_EQ(input.substr(token.begin, token.end - token.begin), word) << input;
    // Each input starts with its value, so the stop position equals the word's length; blanks
    // after the value stay unread.
    EXPECT_EQ(lex.pos(), word.size()) << input;
  }
}

TEST(TomlLexer, CommentRunsToTheLineEnd) {
  for (const std::string input : {"# note\r\nx", "# note\nx", "# note"}) {
    TomlLexer lex(input);
    const TomlToken token = lex.comment();
    EXPECT_EQ(input.substr(token.begin, token.end - token.begin), " note") << input;
    // All three inputs stop at 6, the length of `# note`, so the line end is left for the caller.
    // The token itself begins after the `#`.
    EXPECT_EQ(lex.pos(), 6u) << input;
  }
  TomlLexer lone_cr("#a\rb");
  // A `\r` without `\n` does not end the comment, so it runs through all 4 bytes.
  EXPECT_EQ(lone_cr.comment().end, 4u);
}

}  // namespace
}  // namespace tessild::config
