/*
 * Checks the JSON reader against fixed texts: which inputs it refuses, with what message and
 * position, and which values the accepted ones give. Several tests run a table of inputs through
 * parse, which builds a whole Value, and compare the error's what() or the value. Others drive a
 * Reader step by step, where begin_object, next_key and one read or skip per member have to follow
 * each other in that order. Texts are compared to the letter, so a change of wording or of column
 * counting shows up here.
 */
#include "json/reader.hpp"

#include "json/codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessild::json {
namespace {

struct SyntaxCase {
  std::string text;
  std::string error;
};

TEST(Reader, SyntaxErrorsNameTheProblemAndItsPosition) {
  // Lines and columns count from 1 and name the offending character: in `{"a" 1}` the `1` is the
  // sixth. When the text ends too early, the column is that of the last character read, so three
  // spaces give 3 and no text at all gives 0. A number out of range is placed at its end: 5 for
  // `1e400`.
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1}x)", "trailing characters at line 1 column 8"},
      {"{\"a\":1}\n  x", "trailing characters at line 2 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[,1]", "expected value at line 1 column 2"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      // Too large even with a negative exponent.
      {"1" + std::string(400, '0') + "e-10", "number out of range at line 1 column 405"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[\n\n  @]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    // error() may only be asked for once the parse is known to have failed, hence the ASSERT. It
    // leaves the whole test, so the rows after a wrongly accepted text are not run.
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().what(), c.error) << c.text;
  }
}

TEST(Reader, RefusesTextThatIsNotValidUnicode) {
  // The raw strings hand the reader a backslash escape to decode, while the ordinary ones put the
  // bytes themselves between the quotes. Either way could bring ill-formed UTF-8 into a string.
  const std::string cases[] = {
      R"("\ud800")",          // lone leading surrogate
      R"("\ud800\u0041")",    // leading surrogate followed by no trailing one
      R"("\udc00")",          // lone trailing surrogate
      "\"\xff\"",             // not UTF-8
      "\"\xc0\xaf\"",         // overlong encoding
      "\"\xed\xa0\x80\"",     // encoded surrogate
      "\"\xe2\x82\"",         // truncated sequence
      "\"\xf4\x90\x80\x80\""  // beyond U+10FFFF
  };
  for (const auto& text : cases) EXPECT_FALSE(parse(text)) << text;
  EXPECT_EQ(parse(R"("\ud800")").error().message(), "lone leading surrogate in hex escape");
}

TEST(Reader, DecodesEscapesAndKeepsUtf8) {
  // The surrogate pair becomes one code point: 0x10000 + (0xd83d - 0xd800) * 0x400 + (0xde00 -
  // 0xdc00) = 0x1f600. The last é stands unescaped and must come out as the same bytes that its
  // escape gives.
  auto v = parse(R"("\u00e9\ud83d\ude00\n\/\"\\ é")");
  ASSERT_TRUE(v) << v.error().what();
  EXPECT_EQ(v->as_string(), "\u00e9\U0001F600\n/\"\\ \u00e9");
}

// Only the first brace stands alone; each later one needs a key before it to be valid JSON.
// nested(3, '{', '}') gives `{"k":{"k":{}}}`, and brackets are simply repeated.
std::string nested(int levels, char open, char close, std::string_view inner = "") {
  std::string s;
  for (int i = 0; i < levels; ++i)
    s += open == '{' && i ? std::string("\"k\":{") : std::string(1, open);
  s += inner;
  s += std::string(levels, close);
  return s;
}

TEST(Reader, Accepts127LevelsAndRefusesThe128th) {
  EXPECT_TRUE(parse(nested(127, '[', ']')));
  // The limit strikes at the opening bracket of the level that is too deep, before its content is
  // looked at, so the column equals the level.
  auto deep = parse(nested(128, '[', ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().what(), "recursion limit exceeded at line 1 column 128");

  EXPECT_TRUE(parse(nested(127, '{', '}')));
  auto deep_object = parse(nested(128, '{', '}'));
  ASSERT_FALSE(deep_object);
  // Only the message is compared: with five characters for each further level, the 128th brace
  // stands at column 1 + 127 * 5 = 636.
  EXPECT_EQ(deep_object.error().message(), "recursion limit exceeded");

  // Skipping keeps the same limit as reading, so a value nobody wants cannot nest deeper than one
  // that is kept.
  const std::string too_deep = nested(128, '[', ']');
  Reader skipping(too_deep);
  EXPECT_EQ(skipping.skip_value().error().message(), "recursion limit exceeded");
}

TEST(Reader, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    Value expected;
  };
  // Integers without a sign go up to 2^64 - 1 and negative ones down to -2^63. One step beyond
  // either end is not an error: the number becomes a double, with the rounding that brings.
  const Case cases[] = {
      {"0", Value(std::uint64_t{0})},
      {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
      {"-1", Value(std::int64_t{-1})},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"1.5", Value(1.5)},
      {"1e2", Value(100.0)},
      {"2E-3", Value(0.002)},
      {"1e-400", Value(0.0)},
      // Too small even with a positive exponent: zero, not an error.
      {"0." + std::string(400, '0') + "1e5", Value(0.0)},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().what();
    EXPECT_EQ(*v, c.expected) << c.text;
  }
  // A minus sign makes a signed integer, "-0" too; only a fraction or an
  // exponent keeps the sign of a zero.
  auto minus_zero = parse("[-0,-0.0,-0e0]");
  ASSERT_TRUE(minus_zero);
  const auto& zeros = minus_zero->as_array();
  ASSERT_EQ(zeros[0].kind(), Kind::i64);
  EXPECT_EQ(zeros[0].as_i64(), 0);
  // -0.0 compares equal to 0.0, so only signbit can tell whether the sign was kept.
  for (std::size_t i : {1u, 2u}) {
    ASSERT_EQ(zeros[i].kind(), Kind::f64) << i;
    EXPECT_TRUE(std::signbit(zeros[i].as_f64())) << i;
  }
  EXPECT_EQ(parse("[-0]")->dump(), "[0]");
}

// "-0" for an unsigned member is 0, read from text and from buffered content.
TEST(Reader, MinusZeroFitsAnUnsignedMember) {
  Reader text("-0");
  auto from_text = Codec<std::uint32_t>::read(text);
  ASSERT_TRUE(from_text) << from_text.error().what();
  EXPECT_EQ(*from_text, 0u);
  auto from_buffer = Codec<std::uint64_t>::read(std::move(*parse("-0")));
  ASSERT_TRUE(from_buffer) << from_buffer.error().what();
  EXPECT_EQ(*from_buffer, 0u);
  // Once written with a fraction, the zero is a floating-point value and is refused for an integer
  // whatever its amount. The error comes from a Value, not from text, so it has no position.
  auto fraction = Codec<std::uint64_t>::read(std::move(*parse("-0.0")));
  ASSERT_FALSE(fraction);
  EXPECT_EQ(fraction.error().what(), "invalid type: floating point `-0.0`, expected u64");
}

TEST(Reader, BufferedObjectsKeepOrderAndDuplicates) {
  auto v = parse(R"({"b":1,"a":[true,null],"b":{"x":"y"}})");
  ASSERT_TRUE(v);
  // This refers into v, so it must not be used after collapse_duplicates below has changed the
  // members.
  const auto& members = v->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(v->find("b")->find("x")->as_string(), "y");

  // The second `b` moves into the place of the first and the three members become two. Until then
  // find already answers with the last `b`, as the check above shows.
  v->collapse_duplicates();
  EXPECT_EQ(v->dump(), R"({"b":{"x":"y"},"a":[true,null]})");
  EXPECT_EQ(parse_collapsed(R"({"k":1,"j":2,"k":3})")->dump(), R"({"k":3,"j":2})");
}

// Containers are gathered on stacks the parses of a thread share: one that
// fails half-way, or reads a large container, leaves nothing behind for the
// next, whose containers hold exactly their own items.
TEST(Reader, APartlyReadContainerLeavesNothingForTheNextParse) {
  std::string large = "[";
  for (int i = 0; i < 5000; ++i) large += std::to_string(i) + ",";
  large += R"({"k":"v"}])";
  // The first text ends with four containers open, the second fails on `x` at the same depth. The
  // third loses its last three characters and so stops inside the string "v", after 5000 items
  // have been gathered.
  const std::string broken[] = {R"([1,[2,{"a":3,"b":[4,)", R"({"a":{"b":[1,2,{"c":x}]}})",
                                large.substr(0, large.size() - 3)};
  for (const auto& text : broken) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse(text));
    // This has to run on the same thread right after the failure, since leftovers would show up as
    // extra items in one of these containers.
    auto v = parse(R"([7,{"x":[8],"y":{}},[]])");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->dump(), R"([7,{"x":[8],"y":{}},[]])");
  }
  auto whole = parse(large);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->as_array().size(), 5001u);
  EXPECT_EQ(whole->dump(), large);
  EXPECT_EQ(parse(R"({"a":[]})")->dump(), R"({"a":[]})");
}
// The last value of a name wins in the place of its first, at every depth,
// whether the object around it repeats a name or not.
TEST(Reader, CollapsingReachesEveryLevel) {
  std::string many = "{";
  for (int i = 0; i < 20; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The repeated k3 comes last and far from its first place, and its own value holds a duplicate
  // as well. The result has 20 members, with `{"a":2}` standing between k2 and k4.
  many += R"("k3":{"a":1,"a":2}})";
  std::string many_out = "{";
  for (int i = 0; i < 20; ++i)
    many_out +=
        "\"k" + std::to_string(i) + "\":" + (i == 3 ? R"({"a":2})" : std::to_string(i)) + ",";
  // Replaces the comma left after the last member.
  many_out.back() = '}';
  struct Case {
    std::string text, collapsed;
  } cases[] = {
      {R"({"a":1,"b":{"c":1,"c":2}})", R"({"a":1,"b":{"c":2}})"},
      {R"([{"x":1},{"y":1,"y":[{"z":1,"z":2}]}])", R"([{"x":1},{"y":[{"z":2}]}])"},
      {R"({"a":{"b":{"c":1,"d":2,"c":3}},"e":4})", R"({"a":{"b":{"c":3,"d":2}},"e":4})"},
      {R"({"a":1,"b":2,"a":{"q":1,"q":0}})", R"({"a":{"q":0},"b":2})"},
      {many, many_out},
  };
  for (const auto& c : cases) {
    auto v = parse_collapsed(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->dump(), c.collapsed) << c.text;
  }
}

TEST(Reader, PullInterfaceWalksAnObject) {
  Reader r(R"( {"id": 7, "skip": {"deep": [1, {"x": null}]}, "name": "n\u00e9"} )");
  ASSERT_TRUE(r.begin_object());
  std::string key;
  std::vector<std::string> seen;
  while (true) {
    // Three outcomes: an error, false at the end of the object, or true with the name stored in
    // key. After true, the member's value must be read or skipped before the next call.
    auto more = r.next_key(key);
    ASSERT_TRUE(more) << more.error().what();
    if (!*more) break;
    seen.push_back(key);
    if (key == "id") {
      // Peeking tells the kind of value without consuming it, so read_number still finds the whole
      // number.
      EXPECT_EQ(r.peek().value(), Token::number);
      EXPECT_EQ(r.read_number().value(), Value(7));
    } else if (key == "skip") {
      ASSERT_TRUE(r.skip_value());
    } else {
      EXPECT_EQ(r.read_string().value(), "n\u00e9");
    }
  }
  // Accepts the blank after the closing brace; anything else there would be trailing characters.
  EXPECT_TRUE(r.finish());
  EXPECT_EQ(seen, (std::vector<std::string>{"id", "skip", "name"}));
}

TEST(Reader, InvalidTypeNamesWhatWasFoundAfterReadingIt) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Scalars are read before the error is made, so the column is that of their last character: `-5`
  // begins at 8 and gives 9. Lists and objects are not entered, and the column stays at 7, just
  // before their opening bracket.
  const Case cases[] = {
      {R"({"id": 5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {R"({"id": -5})", "invalid type: integer `-5`, expected a string at line 1 column 9"},
      {R"({"id": 1.5})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 10"},
      {R"({"id": null})", "invalid type: null, expected a string at line 1 column 11"},
      {R"({"id": true})", "invalid type: boolean `true`, expected a string at line 1 column 11"},
      {R"({"id": "a\"b"})",
       "invalid type: string \"a\\\"b\", expected a boolean at line 1 column 13"},
      {R"({"id": [1]})", "invalid type: sequence, expected a string at line 1 column 7"},
      {R"({"id": {}})", "invalid type: map, expected a string at line 1 column 7"},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    std::string key;
    ASSERT_TRUE(r.begin_object());
    ASSERT_TRUE(r.next_key(key).value());
    // The expected type is free text from the caller. The string row asks for a boolean, because a
    // string would be the right type there.
    std::string expected =
        c.text.find("\"a\\\"b\"") != std::string::npos ? "a boolean" : "a string";
    EXPECT_EQ(r.invalid_type(expected).what(), c.error);
  }
}

TEST(Reader, ErrorsFromBufferedContentTakeTheReadersPosition) {
  Reader r("{\"a\": 1,\n \"b\": {\"c\": 2}}");
  ASSERT_TRUE(r.begin_object());
  std::string key;
  ASSERT_TRUE(r.next_key(key).value());
  ASSERT_TRUE(r.skip_value());
  ASSERT_TRUE(r.next_key(key).value());
  auto buffered = r.read_value();
  ASSERT_TRUE(buffered);
  Error e = missing_field("id");
  EXPECT_EQ(r.locate(e).what(), "missing field `id` at line 2 column 14");
  // One that already knows where it happened keeps it.
  EXPECT_EQ(r.locate(Error("x", Position{1, 2})).what(), "x at line 1 column 2");
}

}  // namespace
}  // namespace tessild::json
