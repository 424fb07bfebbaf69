#include <gtest/gtest.h>

#include "http/body_text.hpp"
#include "http/status.hpp"

namespace tessild::http {
namespace {

TEST(StatusText, NumberAndPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(201), "201 Created");
  EXPECT_EQ(status_text(499), "499 <unknown status code>");
  EXPECT_EQ(status_text(600), "600 <unknown status code>");
}

TEST(BodyText, EncodingByMarkThenCharsetThenUtf8) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string_view> content_type;
    std::string text;
  };
  const std::string e_acute = "\xC3\xA9";
  const std::string replacement = "\xEF\xBF\xBD";
  Case cases[] = {
      {"utf-16le with a mark",
       std::string("\xFF\xFE"
                   "h\0i\0\xE9\0",
                   8),
       std::nullopt, "hi" + e_acute},
      {"utf-16be with a mark", std::string("\xFE\xFF\0h\0i", 6), std::nullopt, "hi"},
      {"a mark beats the charset", std::string("\xFF\xFEh\0", 4), "text/plain; charset=iso-8859-1",
       "h"},
      {"a surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), std::nullopt,
       "\xF0\x9F\x98\x80"},
      {"a lone surrogate and an odd byte", std::string("\xFF\xFE\x00\xD8h\0x", 7), std::nullopt,
       replacement + "h" + replacement},
      {"latin-1", "caf\xE9", "text/plain; charset=ISO-8859-1", "caf" + e_acute},
      {"latin-1 quoted", "caf\xE9", "text/plain;charset=\"latin1\"", "caf" + e_acute},
      {"windows-1252 punctuation", "\x80\x96", "text/plain; charset=windows-1252",
       "\xE2\x82\xAC\xE2\x80\x93"},
      {"invalid utf-8",
       "a\xFF"
       "b\xC3",
       "application/json", "a" + replacement + "b" + replacement},
      {"unknown charset means utf-8", "caf" + e_acute, "text/plain; charset=klingon",
       "caf" + e_acute},
      {"no content type", "ok", std::nullopt, "ok"},
      {"the utf-8 mark is dropped", "\xEF\xBB\xBFok", std::nullopt, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_text(c.bytes, c.content_type), c.text) << c.what;
}

}  // namespace
}  // namespace tessild::http
