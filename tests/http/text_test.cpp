/*
 * Pins down how a status code, a raw response body and an excerpt of text are turned into
 * something a person can read. The status checks are single calls, while the two body tests walk
 * tables of cases and print a row's `what` on a mismatch, so that the failing row can be found.
 * Decoding and showing are tested apart: body_text turns bytes of some charset into UTF-8, and
 * shown_excerpt is handed ill-formed UTF-8 directly, so it must replace bad bytes without relying
 * on body_text having run.
 */
#include <gtest/gtest.h>

#include "http/body_text.hpp"
#include "http/status.hpp"

namespace tessild::http {
namespace {

// A code without a known phrase keeps its number, whether it lies inside the usual classes (499)
// or past them (600).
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
    // Rows with UTF-16 bytes give std::string an explicit length, since a plain literal would end
    // at its first NUL: "h\0" would lose its second byte.
    std::string bytes;
    std::optional<std::string_view> content_type;
    std::string text;
  };
  const std::string e_acute = "\xC3\xA9";
  const std::string replacement = "\xEF\xBF\xBD";
  // The surrogate row holds the little-endian units D83D DE00, so 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600, which is F0 9F 98 80 in UTF-8.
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
      {"a label's blanks, form feed and line breaks among them", "caf\xE9",
       "text/plain; charset=\"\f\n latin1\r\t\"", "caf" + e_acute},
      {"a vertical tab is no blank of a label", "caf\xE9", "text/plain; charset=\"\vlatin1\"",
       "caf" + replacement},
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

TEST(BodyText, ShownExcerptEscapesControlsAndCutsByCharacters) {
  struct Case {
    const char* what;
    std::string text;
    // Counts characters of the input, not bytes or the length of the output: with 3, ESC, `[` and
    // `1` fit although ESC alone is shown as six characters.
    std::size_t max_chars;
    // Tells that the text was shortened before the call, so the ellipsis is due even when
    // everything left fits.
    bool cut;
    std::string shown;
  };
  const std::string replacement = "\xEF\xBF\xBD";
  // Replacements count towards the limit too. E2 82 is the start of a valid sequence and becomes
  // one character, so `z` still fits in 2; C0 can start nothing, so C0 AF becomes two and `z` is
  // cut.
  Case cases[] = {
      {"the named escapes", "a\nb\rc\td", 10, false, "a\\nb\\rc\\td"},
      {"other C0 controls, NUL among them", std::string("\0\x01\x08\x0C\x1B\x1F", 6), 10, false,
       "\\u{0}\\u{1}\\u{8}\\u{c}\\u{1b}\\u{1f}"},
      {"DEL", "x\x7Fy", 10, false, "x\\u{7f}y"},
      {"C1 as UTF-8, and the first character past it", "\xC2\x80\xC2\x9F\xC2\xA0", 10, false,
       "\\u{80}\\u{9f}\xC2\xA0"},
      {"quotes and backslashes stay", "say \"hi\" \\ ok", 20, false, "say \"hi\" \\ ok"},
      {"a lone C1 byte", "a\x85z", 10, false, "a" + replacement + "z"},
      {"a truncated sequence is one character", "\xE2\x82z", 2, false, replacement + "z"},
      {"an overlong form is two", "\xC0\xAFz", 2, false, replacement + replacement + "…"},
      {"an encoded surrogate is three", "\xED\xA0\x80", 10, false,
       replacement + replacement + replacement},
      {"U+FFFD itself stays", replacement + "a", 10, false, replacement + "a"},
      {"a multibyte character before the cut",
       "ab\xE2\x82\xAC"
       "cd",
       3, false, "ab\xE2\x82\xAC…"},
      {"a multibyte character after the cut",
       "ab\xF0\x9F\x98\x80"
       "cd",
       2, false, "ab…"},
      {"exactly max_chars is not cut", "ab\xF0\x9F\x98\x80", 3, false, "ab\xF0\x9F\x98\x80"},
      {"an escape counts as one character", "\x1B[1mbold", 3, false, "\\u{1b}[1…"},
      {"cut already", "ok", 10, true, "ok…"},
      {"nothing, cut already", "", 10, true, "…"},
      {"nothing", "", 0, false, ""},
      {"no room", "a", 0, false, "…"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown_excerpt(c.text, c.max_chars, c.cut), c.shown) << c.what;
}

}  // namespace
}  // namespace tessild::http
