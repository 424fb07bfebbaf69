#include "base/text.hpp"

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace tessild::text {
namespace {

TEST(Unicode, TrimRemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  box-7\t \r\n", "box-7"},
      {"\xE3\x80\x80 a b\xC2\xA0\xE2\x80\xA8", "a b"},             // U+3000, NBSP, U+2028
      {"\x0B\x0C\xC2\x85x", "x"},                                  // VT, FF, NEL
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not White_Space
      {" \n\r\t ", ""},
      {"", ""},
      // An invalid sequence is kept, and so is the white space beyond it.
      {" \xFF ", "\xFF"},
      {"x \xE3\x80", "x \xE3\x80"},
      {"\xC0\xA0 x", "\xC0\xA0 x"},  // an overlong space
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Unicode, NextCodePointRefusesWhatIsNotStrictUtf8) {
  struct Case {
    std::string bytes;
    std::optional<char32_t> cp;
    std::size_t next;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xC1\xBF", std::nullopt, 0},          // overlong
      {"\xED\xA0\x80", std::nullopt, 0},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 0},  // above U+10FFFF
      {"\xE2\x82", std::nullopt, 0},          // cut short
      {"\x80", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(c.bytes, pos), c.cp) << c.bytes;
    EXPECT_EQ(pos, c.next) << c.bytes;
  }
}

// At each length's first and last character the encoder's bytes are one
// valid sequence of that length, and decode to the character again.
TEST(Unicode, PutUtf8RoundTripsAtEachLengthsEdges) {
  const std::pair<char32_t, std::size_t> cases[] = {
      {U'\0', 1},  {0x7F, 1},   {0x80, 2},   {0x7FF, 2},   {0x800, 3},
      {0xD7FF, 3}, {0xE000, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x10FFFF, 4},
  };
  for (const auto& [c, n] : cases) {
    const auto hex = static_cast<std::uint32_t>(c);
    char bytes[4];
    const std::string_view s(bytes, static_cast<std::size_t>(put_utf8(bytes, c) - bytes));
    EXPECT_EQ(s.size(), n) << std::hex << hex;
    EXPECT_EQ(sequence_length(s, 0), n) << std::hex << hex;
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(s, pos), c) << std::hex << hex;
    std::string appended;
    append_utf8(appended, c);
    EXPECT_EQ(appended, s) << std::hex << hex;
  }
}

TEST(Text, BoundaryBeforeKeepsTheLastCharacterWhole) {
  struct Case {
    std::string text;
    std::size_t offset;
    std::size_t boundary;
  };
  const Case cases[] = {
      {"abc", 2, 2},
      {"a\xC3\xA9", 2, 1},          // inside U+00E9
      {"\xF0\x9F\x98\x80z", 3, 0},  // inside a four-byte sequence
      {"\xF0\x9F\x98\x80z", 4, 4},
      {"ab", 9, 2},        // past the end: the end
      {"\x80\x80", 1, 0},  // nothing but continuation bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(boundary_before(c.text, c.offset), c.boundary) << c.text << " at " << c.offset;
}

TEST(Text, CodePointCountAndAsciiHelpers) {
  EXPECT_EQ(code_point_count(""), 0u);
  EXPECT_EQ(code_point_count("a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(ascii_lowered("MiXeD \xC3\x89 42"), "mixed \xC3\x89 42");  // only A-Z
  EXPECT_TRUE(equals_ignoring_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equals_ignoring_ascii_case("abc", "abcd"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(starts_with_ignoring_ascii_case("HTTPS://x", "https://"));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("http", "https://"));
  const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10},
                                         {'F', 15}, {'g', -1}, {' ', -1}};
  for (const auto& [c, v] : digits) EXPECT_EQ(hex_value(c), v) << c;
}

// Each ASCII class holds what C's classes hold in the C locale, and no byte
// at or above 0x80.
TEST(Text, AsciiClassesAgreeWithTheCLocale) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool ascii = b < 0x80;
    EXPECT_EQ(is_ascii_digit(c), ascii && std::isdigit(b) != 0) << b;
    EXPECT_EQ(is_ascii_lower(c), ascii && std::islower(b) != 0) << b;
    EXPECT_EQ(is_ascii_upper(c), ascii && std::isupper(b) != 0) << b;
    EXPECT_EQ(is_ascii_alphanumeric(c), ascii && std::isalnum(b) != 0) << b;
    EXPECT_EQ(is_ascii_space(c), ascii && std::isspace(b) != 0) << b;
  }
}

TEST(Text, TrimAsciiTakesItsBytesFromEachEndOnly) {
  struct Case {
    std::string in;
    std::string front, back;
    std::string out;
  };
  const Case cases[] = {
      {" \t a b \t", " \t", " \t", "a b"},
      {"\ra\r\n", " \t", " \t", "\ra\r\n"},  // line breaks are no blanks by default
      {" \ta: b \r\n", " \t", " \t\r\n", "a: b"},
      {"\r\n x", " \t", " \t\r\n", "\r\n x"},  // the end's set alone at the end
      {"\f x \n", " \t\n\r\f", " \t\n\r\f", "x"},
      {" \t ", " \t", " \t", ""},
      {"", " \t", " \t", ""},
      {"\xC2\xA0x ", " \t", " \t", "\xC2\xA0x"},  // no Unicode white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_ascii(c.in, c.front, c.back), c.out) << c.in;
  EXPECT_EQ(trim_ascii(" \tx\t "), "x");
}

// The control class ends where C0, DEL and C1 end; hex bytes keep their
// leading zero and the case asked for.
TEST(Text, ControlClassAndHexBytes) {
  const std::pair<char32_t, bool> controls[] = {
      {0x00, true}, {0x1F, true}, {0x20, false}, {0x7E, false},   {0x7F, true},
      {0x80, true}, {0x9F, true}, {0xA0, false}, {0x2028, false},
  };
  for (const auto& [c, control] : controls)
    EXPECT_EQ(is_control(c), control) << static_cast<std::uint32_t>(c);
  struct Case {
    unsigned char byte;
    std::string lower, upper;
  };
  const Case bytes[] = {
      {0x00, "00", "00"}, {0x0A, "0a", "0A"}, {0xF0, "f0", "F0"}, {0xFF, "ff", "FF"}};
  for (const auto& c : bytes) {
    std::string lower = "%", upper = "%";
    append_hex_byte(lower, c.byte);
    append_hex_byte(upper, c.byte, HexCase::Upper);
    EXPECT_EQ(lower, "%" + c.lower);
    EXPECT_EQ(upper, "%" + c.upper);
  }
}

// Each form the program's log fields and messages use, on the characters
// where the forms part.
TEST(Text, QuotedFormsDifferOnlyWhereTheyAreMeantTo) {
  using Invalid = Quoting::Invalid;
  const Quoting plain{};
  const Quoting debug{.nul_as_zero = true, .invalid = Invalid::Replaced};
  const Quoting serde{.c1 = false};
  const Quoting bare_hex{.marks = false, .invalid = Invalid::Hex};
  const Quoting json{.marks = false, .json_escapes = true, .invalid = Invalid::Replaced};
  const std::string input = std::string("a\"\\\n\r\t") + '\0' + "\x1b\x7f\xC2\x85\xC3\xA9\xFF|\b";
  EXPECT_EQ(quoted(input, plain),
            "\"a\\\"\\\\\\n\\r\\t\\u{0}\\u{1b}\\u{7f}\\u{85}\xC3\xA9\xFF|\\u{8}\"");
  EXPECT_EQ(quoted(input, debug),
            "\"a\\\"\\\\\\n\\r\\t\\0\\u{1b}\\u{7f}\\u{85}\xC3\xA9\xEF\xBF\xBD|\\u{8}\"");
  EXPECT_EQ(quoted(input, serde),
            "\"a\\\"\\\\\\n\\r\\t\\u{0}\\u{1b}\\u{7f}\xC2\x85\xC3\xA9\xFF|\\u{8}\"");
  EXPECT_EQ(quoted(input, bare_hex),
            "a\"\\\\n\\r\\t\\u{0}\\u{1b}\\u{7f}\\u{85}\xC3\xA9\\x{ff}|\\u{8}");
  EXPECT_EQ(quoted(input, json),
            "a\"\\\\n\\r\\t\\u0000\\u001b\\u007f\\u0085\xC3\xA9\xEF\xBF\xBD|\\b");
  EXPECT_EQ(quoted(""), "\"\"");
  // A cut sequence is one U+FFFD, as utf8_lossy writes it.
  EXPECT_EQ(quoted("\xE2\x82!", debug), "\"\xEF\xBF\xBD!\"");
}

// Bytes that start no valid sequence, in each caller's form: the daemon's
// and json's keep them, update's and the checker's write one U+FFFD per
// maximal invalid run (as utf8_lossy), the config messages write each byte
// as \x{hh}. Overlong forms, surrogates and leads past U+10FFFF count as
// invalid in every form.
TEST(Text, QuotedFormsOnInvalidBytes) {
  using Invalid = Quoting::Invalid;
  const Quoting debug{.nul_as_zero = true, .invalid = Invalid::Replaced};
  const Quoting serde{.c1 = false};
  const Quoting bare_hex{.marks = false, .invalid = Invalid::Hex};
  const Quoting json{.marks = false, .json_escapes = true, .invalid = Invalid::Replaced};
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, plain, debug, serde, json, bare_hex;
  };
  const Case cases[] = {
      // An overlong NUL.
      {"\xC0\x80", "\"\xC0\x80\"", "\"" + R + R + "\"", "\"\xC0\x80\"", R + R, "\\x{c0}\\x{80}"},
      // An encoded surrogate.
      {"\xED\xA0\x80", "\"\xED\xA0\x80\"", "\"" + R + R + R + "\"", "\"\xED\xA0\x80\"", R + R + R,
       "\\x{ed}\\x{a0}\\x{80}"},
      // Sequences cut short: one replacement each.
      {"\xE2\x82", "\"\xE2\x82\"", "\"" + R + "\"", "\"\xE2\x82\"", R, "\\x{e2}\\x{82}"},
      {"\xF0\x9F\x98", "\"\xF0\x9F\x98\"", "\"" + R + "\"", "\"\xF0\x9F\x98\"", R,
       "\\x{f0}\\x{9f}\\x{98}"},
      // Lone continuation bytes.
      {"\x80\xBF", "\"\x80\xBF\"", "\"" + R + R + "\"", "\"\x80\xBF\"", R + R, "\\x{80}\\x{bf}"},
      // A lead byte past U+10FFFF.
      {"\xF5\x80\x80\x80", "\"\xF5\x80\x80\x80\"", "\"" + R + R + R + R + "\"",
       "\"\xF5\x80\x80\x80\"", R + R + R + R, "\\x{f5}\\x{80}\\x{80}\\x{80}"},
      // The last C1 control and the first character after C1.
      {"\xC2\x9F\xC2\xA0", "\"\\u{9f}\xC2\xA0\"", "\"\\u{9f}\xC2\xA0\"", "\"\xC2\x9F\xC2\xA0\"",
       "\\u009f\xC2\xA0", "\\u{9f}\xC2\xA0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::quoted(c.in), c.plain) << c.in;
    EXPECT_EQ(text::quoted(c.in, debug), c.debug) << c.in;
    EXPECT_EQ(text::quoted(c.in, serde), c.serde) << c.in;
    EXPECT_EQ(text::quoted(c.in, json), c.json) << c.in;
    EXPECT_EQ(text::quoted(c.in, bare_hex), c.bare_hex) << c.in;
  }
}

}  // namespace
}  // namespace tessild::text
