/*
 * Runs the fuzz target's property check under gtest. Each corpus seed is checked as it stands,
 * then in 1500 copies changed by one to four random steps, and the first failure ends the test and
 * prints its input. Inputs that still parse are counted, because the edits run only on those.
 */
#include <random>

#include <gtest/gtest.h>

#include "config/document_properties.hpp"
#include "config/toml_corpus.hpp"
#include "config/toml_document.hpp"

namespace tessild::config::test {
namespace {

// Deterministic mutations of the corpus, biased towards the characters that
// carry TOML's structure.
std::string mutate(std::string text, std::mt19937& rng) {
  static constexpr std::string_view alphabet = "[]{}=\"'#\n\r ,.\\\t_-1aZ\xC3\xA9";
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    const char c = alphabet[rng() % alphabet.size()];
    switch (rng() % 4) {
      case 0:
        text.insert(at, 1, c);
        break;
      case 1:
        if (at < text.size()) text[at] = c;
        break;
      case 2:
        if (at < text.size()) text.erase(at, 1 + rng() % 3);
        break;
      default: {
        if (text.empty()) break;
        const std::size_t from = rng() % text.size();
        // The copy stops at the end of the text: with 5 bytes and from = 3 it holds at most 2.
        text.insert(at, text.substr(from, 1 + rng() % 12));
      }
    }
  }
  return text;
}

TEST(DocumentFuzzReplay, CorpusAndMutationsKeepTheProperties) {
  // The fixed seed repeats the same inputs on each run. The generator is shared, so a new corpus
  // entry changes the mutations of those after it.
  std::mt19937 rng(20261110);
  int parsed = 0;
  for (const char* seed : toml_corpus) {
    ASSERT_EQ(check_document_properties(seed), "") << seed;
    for (int i = 0; i < 1500; ++i) {
      const std::string input = mutate(seed, rng);
      const std::string failure = check_document_properties(input);
      ASSERT_EQ(failure, "") << "input:\n" << input;
      parsed += TomlDocument::parse(input).has_value();
    }
  }
  // The mutations must reach many valid documents, or the edits go untested.
  EXPECT_GT(parsed, 1000);
}

}  // namespace
}  // namespace tessild::config::test
