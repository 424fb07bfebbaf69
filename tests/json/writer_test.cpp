/*
 * Pins the exact text the JSON writer produces, both through dumping a value tree and through the
 * streaming calls. Much of that text is also handed back to the parser, so a change in the writer
 * has to keep output the reader turns into the same value and kind. The last test covers the value
 * type itself: lookup, editing in place and the choice of number kind.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "json/reader.hpp"

namespace tessild::json {
namespace {

TEST(Writer, EscapesStringsTheOneWay) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"tab\there \u00e9\U0001F600", "\"tab\\there \u00e9\U0001F600\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_string(out, c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(parse(out)->as_string(), c.in);
  }
  // An empty view may have no storage at all.
  std::string empty;
  write_string(empty, std::string_view{});
  EXPECT_EQ(empty, R"("")");
}

TEST(Writer, NumbersReadBackAsTheSameKind) {
  struct Case {
    Value v;
    std::string text;
  };
  // A whole double keeps its .0 because a bare 100 would read back as an integer. The two integer
  // rows are the ends of the 64-bit ranges, where a detour through double would lose digits.
  const Case cases[] = {
      {Value(1.5), "1.5"},
      {Value(100.0), "100.0"},
      {Value(0.1), "0.1"},
      {Value(-0.0), "-0.0"},
      {Value(1e300), "1e+300"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.dump(), c.text);
    // JSON has no infinity, so it is written as null and cannot read back as a double.
    if (c.text != "null") {
      EXPECT_EQ(parse(c.text).value(), c.v) << c.text;
    }
  }
  // The shortest text that still gives the same double.
  double third = 1.0 / 3.0;
  EXPECT_EQ(parse(Value(third).dump())->as_f64(), third);
}

TEST(Writer, CompactTextRoundTripsExactly) {
  // The key z stands here twice, and both entries must survive in their original places: the tree
  // neither merges nor sorts keys.
  const std::string text =
      R"({"z":1,"a":[true,false,null,-3,2.5,"s"],"z":{"":{}},"e":[],"u":"\u0001é"})";
  auto v = parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), text);
  EXPECT_EQ(parse(" {\n \"a\" : [ 1 , 2 ] } ")->dump(), R"({"a":[1,2]})");
}

TEST(Writer, StreamingWriterPlacesCommas) {
  std::string out;
  Writer w(out);
  // A comma belongs before a key or array element that follows another, but not between a key and
  // its value. The empty object inside the array counts as an element, so the null after it gets a
  // comma, and raw text counts as a value too.
  w.begin_object()
      .key("id")
      .string("x")
      .key("list")
      .begin_array()
      .u64(1)
      .i64(-2)
      .begin_object()
      .end_object()
      .null()
      .end_array()
      .key("v")
      .value(Value::object({{"k", true}}))
      .key("f")
      .f64(2.0)
      .key("r")
      .raw("[1]")
      .end_object();
  EXPECT_EQ(out, R"({"id":"x","list":[1,-2,{},null],"v":{"k":true},"f":2.0,"r":[1]})");
}

TEST(Value, BuildLookUpAndEdit) {
  Value v = Value::object({{"jsonrpc", "2.0"}, {"id", 3}, {"params", Value::object()}});
  EXPECT_EQ(v.find("id")->get_u64(), 3u);
  EXPECT_EQ(v.find("id")->get_i64(), 3);
  EXPECT_EQ(v.find("missing"), nullptr);
  // set returns the stored value by reference, so the push_back lands in the tree and shows in the
  // dump below.
  v.find("params")->set("prompt", Value::array({"a"})).push_back("b");
  // Setting a key that exists replaces its value where it stands: id stays second in the dump.
  v.set("id", "abc");
  EXPECT_EQ(v.dump(), R"({"jsonrpc":"2.0","id":"abc","params":{"prompt":["a","b"]}})");
  EXPECT_EQ(v.erase("jsonrpc"), 1u);
  // The sign picks the kind of an integer: negative ones are i64 and the rest u64. The getters go
  // by range, which is why 3 above is readable as both and -4 has no u64.
  EXPECT_EQ(Value(-4).kind(), Kind::i64);
  EXPECT_EQ(Value(4).kind(), Kind::u64);
  EXPECT_FALSE(Value(-4).get_u64());
  EXPECT_FALSE(Value("x").get_f64());
}

}  // namespace
}  // namespace tessild::json
