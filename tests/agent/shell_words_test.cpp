/*
 * Pins how a command line is split into words and how words are quoted back into a line. One table
 * holds lines that split, another those whose quote never closes, and a third the quoted form of
 * single words. The last test ties both directions together: it joins random words, splits the
 * line and expects the same words.
 */
#include "agent/shell_words.hpp"

#include <random>

#include <gtest/gtest.h>

namespace tessild::agent {
namespace {

using Words = std::vector<std::string>;

TEST(SplitShellWords, Table) {
  struct Case {
    std::string line;
    Words words;
  };
  // A # opens a comment only where a word could start: in "a#b #c d\ne" the first stays, the
  // second drops the rest of its line, and e follows as a word. Inside double quotes a backslash
  // stays before b but goes before a quote, $, backslash or backtick.
  Case cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"# only a comment", {}},
      {"  a   b\tc\n", {"a", "b", "c"}},
      {"a#b #c d\ne", {"a#b", "e"}},
      {"''", {""}},
      {"\"\"", {""}},
      {"a '' b", {"a", "", "b"}},
      {"'a\\b\"c\nd'", {"a\\b\"c\nd"}},
      {"\"a\\b\\\"c\\$d\\\\e\\`f\"", {"a\\b\"c$d\\e`f"}},
      {"\"a\\\nb\"", {"ab"}},
      {"a\\ b", {"a b"}},
      {"a\\\nb", {"ab"}},
      {"\\\nx", {"x"}},
      {"x\\", {"x\\"}},
      {"\\", {"\\"}},
      {"pre'mid'\"post\"", {"premidpost"}},
      {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
      {"é 'ü ö'", {"é", "ü ö"}},
      {"a\rb", {"a\rb"}},
  };
  for (const auto& c : cases) {
    auto words = split_shell_words(c.line);
    ASSERT_TRUE(words) << c.line;
    EXPECT_EQ(*words, c.words) << c.line;
  }
}

TEST(SplitShellWords, UnclosedQuotesFail) {
  // The third line ends in a backslash inside the open quote and still gives the quote error.
  for (std::string line : {"'open", "a \"open", "\"ends in backslash\\", "ok 'x"}) {
    auto words = split_shell_words(line);
    ASSERT_FALSE(words) << line;
    EXPECT_EQ(words.error().what(), "missing closing quote");
  }
}

TEST(QuoteShellWord, Table) {
  struct Case {
    std::string word;
    std::string quoted;
  };
  // A lone quote becomes an empty quoted part, an escaped quote and another empty part.
  Case cases[] = {
      {"abc", "abc"},         {"a b", "'a b'"}, {"'", "''\\'''"}, {"", "''"},       {"hi!", "hi!"},
      {"me@host", "me@host"}, {"a=b", "'a=b'"}, {"~", "'~'"},     {"x\ry", "x\ry"}, {"é", "é"},
      {"a]b{c}^", "a]b{c}^"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_shell_word(c.word), c.quoted) << c.word;
  EXPECT_EQ(join_shell_words(Words{}), "");
  EXPECT_EQ(join_shell_words(Words{"npx", "-y", "a b"}), "npx -y 'a b'");
}

TEST(JoinShellWords, SplittingTheJoinGivesTheWordsBack) {
  const std::vector<std::string> pieces = {"a",  "Z",  "0", " ", "\t", "\n", "\r", "'",
                                           "\"", "\\", "#", "$", "`",  "~",  "=",  "*",
                                           "é",  "😀",  "-", "!", "]",  "%"};
  // The constant seed repeats the same words on each run.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 3000; ++round) {
    Words words(rng() % 5);
    for (auto& word : words) {
      auto length = rng() % 6;  // zero gives an empty word
      for (unsigned i = 0; i < length; ++i) word += pieces[rng() % pieces.size()];
    }
    auto line = join_shell_words(words);
    auto back = split_shell_words(line);
    ASSERT_TRUE(back) << line;
    ASSERT_EQ(*back, words) << line;
  }
}

}  // namespace
}  // namespace tessild::agent
