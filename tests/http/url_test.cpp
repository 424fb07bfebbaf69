/*
 * Checks trim_base_url against a table of inputs and expected results.
 */
#include "http/url.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tessild::http {
namespace {

TEST(TrimBaseUrl, RemovesEveryTrailingSlashAndNothingElse) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The trimming is purely textual: a slash that ends a query goes too, a space after a slash
  // protects it, and a text of slashes alone becomes empty.
  Case cases[] = {
      {"https://h/storage", "https://h/storage"},
      {"https://h/storage///", "https://h/storage"},
      {"https://h/", "https://h"},
      {"https://h/caf\xC3\xA9/", "https://h/caf\xC3\xA9"},
      {"https://h/\xE2\x80\xA6", "https://h/\xE2\x80\xA6"},  // ends in a multi-byte character
      {"https://h/x/ ", "https://h/x/ "},
      {"https://h/x?q=/", "https://h/x?q="},
      {"///", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_base_url(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tessild::http
