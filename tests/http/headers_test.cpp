/*
 * Checks which bytes header names and values may hold, how a header list looks up and replaces
 * entries, and how a parameter is read out of a header value, all by plain calls without a
 * connection.
 */
#include <gtest/gtest.h>

#include "http/headers.hpp"

namespace tessild::http {
namespace {

TEST(HeaderValue, OnlyTabAndVisibleBytes) {
  struct Case {
    std::string value;
    bool valid;
  };
  // The NUL case gives its length, because a plain literal would end at the NUL and turn into the
  // valid "a".
  Case cases[] = {
      {"", true},
      {"tshk_abc", true},
      {"a\tb c", true},
      {"caf\xC3\xA9 \xFF", true},
      {"a\r\nx-evil: 1", false},
      {"a\nb", false},
      {"a\rb", false},
      {std::string("a\0b", 3), false},
      {"a\x7F", false},
      {"\x1F", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_header_value(c.value), c.valid) << c.value;
}

TEST(HeaderName, Token) {
  EXPECT_TRUE(is_valid_header_name("x-tessil-harness-token"));
  EXPECT_TRUE(is_valid_header_name("Content-Type"));
  EXPECT_FALSE(is_valid_header_name(""));
  EXPECT_FALSE(is_valid_header_name("a b"));
  EXPECT_FALSE(is_valid_header_name("a:b"));
  EXPECT_FALSE(is_valid_header_name("a\r\n"));
}

TEST(Headers, OrderAndCaseInsensitiveLookup) {
  Headers h;
  h.add("Set-Cookie", "a").add("content-type", "text/plain").add("set-cookie", "b");
  EXPECT_EQ(h.get("SET-COOKIE"), "a");
  EXPECT_EQ(h.get("Content-Type"), "text/plain");
  EXPECT_FALSE(h.get("accept"));
  // Both cookies match whatever their case: the first entry is replaced in place, with the new
  // spelling, and the later one goes, so three entries become two.
  h.set("SET-COOKIE", "c");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h.list()[0].name, "SET-COOKIE");
  EXPECT_EQ(h.list()[0].value, "c");
  EXPECT_EQ(h.list()[1].name, "content-type");
}

TEST(HeaderParameter, Charset) {
  EXPECT_EQ(header_parameter("text/plain; charset=utf-8", "charset"), "utf-8");
  EXPECT_EQ(header_parameter("text/plain;CHARSET=\"a\\\"b\"", "charset"), "a\"b");
  EXPECT_EQ(header_parameter("text/plain; q=1; charset = latin1 ", "charset"), "latin1");
  EXPECT_FALSE(header_parameter("text/plain", "charset"));
  // The whole name has to match, not just its end.
  EXPECT_FALSE(header_parameter("text/plain; xcharset=a", "charset"));
}

}  // namespace
}  // namespace tessild::http
