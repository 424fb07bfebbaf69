// Our reader against nlohmann-json over a corpus: both accept the same
// texts and give equal values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tessild::json {
namespace {

using Oracle = nlohmann::ordered_json;

::testing::AssertionResult same(const Value& ours, const Oracle& theirs, const std::string& path) {
  auto differ = [&](std::string_view what) {
    return ::testing::AssertionFailure() << path << ": " << what << " (ours " << ours.dump()
                                         << ", theirs " << theirs.dump() << ")";
  };
  switch (ours.kind()) {
    case Kind::null:
      return theirs.is_null() ? ::testing::AssertionSuccess() : differ("kind");
    case Kind::boolean:
      return theirs.is_boolean() && theirs.get<bool>() == ours.as_bool()
                 ? ::testing::AssertionSuccess()
                 : differ("boolean");
    case Kind::u64:
      return theirs.is_number_unsigned() && theirs.get<std::uint64_t>() == ours.as_u64()
                 ? ::testing::AssertionSuccess()
                 : differ("u64");
    case Kind::i64:
      return theirs.is_number_integer() && !theirs.is_number_unsigned() &&
                     theirs.get<std::int64_t>() == ours.as_i64()
                 ? ::testing::AssertionSuccess()
                 : differ("i64");
    case Kind::f64:
      return theirs.is_number_float() && theirs.get<double>() == ours.as_f64()
                 ? ::testing::AssertionSuccess()
                 : differ("f64");
    case Kind::string:
      return theirs.is_string() && theirs.get<std::string>() == ours.as_string()
                 ? ::testing::AssertionSuccess()
                 : differ("string");
    case Kind::array: {
      if (!theirs.is_array() || theirs.size() != ours.as_array().size()) return differ("array");
      for (std::size_t i = 0; i < theirs.size(); ++i)
        if (auto r = same(ours.as_array()[i], theirs[i], path + "/" + std::to_string(i)); !r)
          return r;
      return ::testing::AssertionSuccess();
    }
    case Kind::object: {
      if (!theirs.is_object() || theirs.size() != ours.as_object().size()) return differ("object");
      std::size_t i = 0;
      for (auto it = theirs.begin(); it != theirs.end(); ++it, ++i) {
        const auto& m = ours.as_object()[i];
        if (m.key != it.key()) return differ("member order");
        if (auto r = same(m.value, it.value(), path + "/" + m.key); !r) return r;
      }
      return ::testing::AssertionSuccess();
    }
  }
  return differ("?");
}

void expect_agree(const std::string& text) {
  auto ours = parse(text);
  Oracle theirs = Oracle::parse(text, nullptr, false);
  ASSERT_EQ(bool(ours), !theirs.is_discarded())
      << text << (ours ? std::string() : " ours: " + ours.error().what());
  if (ours) {
    EXPECT_TRUE(same(*ours, theirs, "")) << text;
  }
}

TEST(Differential, HandCorpus) {
  const std::string corpus[] = {
      "null",
      "true",
      "false",
      "0",
      "-0",
      "-1",
      "1.25",
      "-1.5e-7",
      "1E+2",
      "123456789012345678901234",
      "18446744073709551615",
      "-9223372036854775808",
      "-9223372036854775809",
      "4.9e-324",
      "1.7976931348623157e308",
      R"("")",
      R"("\u0000\u001f\"\\\/\b\f\n\r\t")",
      R"("\ud834\udd1e")",
      "\"\xf0\x9f\x98\x80 caf\xc3\xa9\"",
      "[]",
      "{}",
      " [ 1 , [ ] , { } ] ",
      R"({"a":{"b":{"c":[1,2,{"d":null}]}}})",
      R"({"jsonrpc":"2.0","id":"x-1","method":"session/prompt","params":{"prompt":[{"type":"text","text":"hi"}]}})",
      // Refused by both.
      "",
      "[",
      "]",
      "{",
      "[1,]",
      "{\"a\":}",
      "{\"a\" 1}",
      "01",
      "1.",
      ".5",
      "+1",
      "1e",
      "tru",
      "nulll",
      "\"abc",
      "\"\\x\"",
      "\"\t\"",
      "[1 2]",
      "{\"a\":1,}",
      "{1:1}",
      "\"\xff\"",
      "1 2",
      "[\"a\"]]",
      "\"\xc0\xaf\"",
      "'a'",
      "NaN",
      "Infinity",
      "[-]",
      "--1",
  };
  for (const auto& text : corpus) expect_agree(text);
}

// Random values written by the oracle, sometimes pretty-printed, sometimes
// with non-ASCII escaped.
Oracle random_value(std::mt19937_64& rng, int depth) {
  std::uniform_int_distribution<int> pick(0, depth > 4 ? 5 : 7);
  switch (pick(rng)) {
    case 0:
      return nullptr;
    case 1:
      return rng() % 2 == 0;
    case 2:
      return static_cast<std::uint64_t>(rng() >> (rng() % 64));
    case 3:
      return -static_cast<std::int64_t>(rng() >> (1 + rng() % 63));
    case 4: {
      std::uniform_real_distribution<double> d(-1e6, 1e6);
      double x = d(rng);
      return rng() % 3 == 0 ? x * 1e-300 : x;
    }
    case 5: {
      static const std::string pieces[] = {
          "a",  "Z",    " ",    "\"",       "\\",           "\n",
          "\t", "\x01", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
          "/"};
      std::string s;
      int n = static_cast<int>(rng() % 12);
      for (int i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
      return s;
    }
    case 6: {
      Oracle a = Oracle::array();
      int n = static_cast<int>(rng() % 5);
      for (int i = 0; i < n; ++i) a.push_back(random_value(rng, depth + 1));
      return a;
    }
    default: {
      Oracle o = Oracle::object();
      int n = static_cast<int>(rng() % 5);
      for (int i = 0; i < n; ++i)
        o["k" + std::to_string(rng() % 100)] = random_value(rng, depth + 1);
      return o;
    }
  }
}

TEST(Differential, GeneratedCorpus) {
  std::mt19937_64 rng(20261215);
  for (int i = 0; i < 2000; ++i) {
    Oracle v = random_value(rng, 0);
    int style = i % 3;
    std::string text = style == 0 ? v.dump() : style == 1 ? v.dump(2) : v.dump(-1, ' ', true);
    expect_agree(text);
    // Our compact output reads back to the same value in the oracle.
    if (auto ours = parse(text)) {
      EXPECT_TRUE(same(*ours, Oracle::parse(ours->dump()), "")) << text;
    }
  }
}

// Strings are scanned sixteen bytes at a time: every escape, multi-byte
// character and fault is tried at each offset of two blocks, so that it
// falls on every lane, across a block's end and in the byte tail.
constexpr std::size_t kOffsets = 34;

std::string quoted(std::size_t before, const std::string& piece, std::size_t after) {
  return "\"" + std::string(before, 'a') + piece + std::string(after, 'b') + "\"";
}

// The last pieces put runs of backslashes before quotes, where the end of
// an escaped string is told from its escaped quotes.
TEST(Differential, StringPiecesAtEveryOffset) {
  const std::string pieces[] = {
      R"(\n)",     R"(\")",           R"(\\)",
      R"(\/)",     R"(\u00e9)",       R"(\u0000)",
      R"(\u001f)", R"(\ud834\udd1e)", R"(\u20AC)",
      "\xc3\xa9",  "\xe2\x82\xac",    "\xf0\x9f\x98\x80",
      "\x7f",      R"(\t\r\b\f)",     "\xc3\xa9\\n\xc3\xa9",
      R"(\\\")",   R"(\\\\\"\\)",     R"(\"\"\\\"\\\\)",
  };
  for (const auto& piece : pieces) {
    for (std::size_t before = 0; before < kOffsets; ++before) {
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, kOffsets - before}) {
        const std::string text = quoted(before, piece, after);
        expect_agree(text);
        expect_agree("[" + text + "," + text + "]");
        // Written back, it reads the same again.
        if (auto ours = parse(text)) {
          EXPECT_EQ(parse(ours->dump())->as_string(), ours->as_string()) << text;
        }
      }
    }
  }
}

const std::string kControl = "control character (\\u0000-\\u001F) found while parsing a string";

// A piece of a string that decodes (no message) or fails at its own byte.
struct Piece {
  std::string text;
  std::string message;
  std::size_t column;  // of the byte told, 1-based within the piece
};

// The piece's failure, told at the given column of the text.
::testing::AssertionResult fails_at(const Read<Value>& ours, const Piece& piece,
                                    std::size_t column) {
  if (ours) return ::testing::AssertionFailure() << "it reads";
  const std::string want = piece.message + " at line 1 column " + std::to_string(column);
  if (ours.error().what() != want)
    return ::testing::AssertionFailure() << ours.error().what() << ", not " << want;
  return ::testing::AssertionSuccess();
}

TEST(Differential, StringFaultsAtEveryOffsetKeepTheirTextAndColumn) {
  struct Fault {
    std::string piece;
    std::string message;
    std::size_t column;  // of the byte told, 1-based within the piece
  };
  const Fault faults[] = {
      {"\xff", "invalid unicode code point", 1},
      {"\xc0\xaf", "invalid unicode code point", 1},
      {"\xed\xa0\x80", "invalid unicode code point", 1},
      {"\xe2\x82z", "invalid unicode code point", 1},
      {"\xf4\x90\x80\x80", "invalid unicode code point", 1},
      {"\xc3\xa9\x80", "invalid unicode code point", 3},
      {"\x01", kControl, 1},
      {"\x1f", kControl, 1},
      {R"(\x)", "invalid escape", 2},
      {R"(\u12g4)", "invalid escape", 5},
      {R"(\u12")", "invalid escape", 5},
      {R"(\udc00)", "lone trailing surrogate in hex escape", 6},
      {R"(\ud800x)", "lone leading surrogate in hex escape", 6},
      {R"(\ud800\u0041)", "lone leading surrogate in hex escape", 12},
      {"\xc3\xa9\\q", "invalid escape", 4},
  };
  for (const auto& f : faults) {
    for (std::size_t before = 0; before < kOffsets; ++before) {
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, kOffsets - before}) {
        const std::string text = quoted(before, f.piece, after);
        expect_agree(text);
        auto ours = parse(text);
        ASSERT_FALSE(ours) << text;
        EXPECT_EQ(ours.error().what(),
                  f.message + " at line 1 column " + std::to_string(1 + before + f.column))
            << testing::PrintToString(text);
      }
    }
  }
}

// After an escape the string is decoded block by block, a multi-byte
// sequence copied whole even where it straddles two blocks or ends just
// before the text does: each piece at every offset from the escape, with
// the text ending right after the string or well past it.
TEST(Differential, PiecesAfterAnEscapeAtEveryOffsetDecodeOrFailAtTheirByte) {
  const Piece pieces[] = {
      {"\xc3\xa9", "", 0},
      {"\xf0\x9f\x98\x80", "", 0},
      {"\xc3\xa9\xe2\x82\xac\\t\xc3\xa9", "", 0},
      {"\xff", "invalid unicode code point", 1},
      {"\xe2\x82z", "invalid unicode code point", 1},
      {"\xc3\xa9\x80", "invalid unicode code point", 3},
      {"\xf0\x9f\x98", "invalid unicode code point", 1},
      {"\x01", kControl, 1},
      {"\xc3\xa9\x1f", kControl, 3},
  };
  for (const std::string escape : {R"(\n)", R"(\u00e9)"}) {
    for (const auto& piece : pieces) {
      for (std::size_t before = 0; before < kOffsets; ++before) {
        for (const bool alone : {true, false}) {
          const std::string string = "\"" + escape + std::string(before, 'a') + piece.text + "\"";
          const std::string text = alone ? string : "[" + string + "," + std::string(40, '7') + "]";
          expect_agree(text);
          auto ours = parse(text);
          if (piece.message.empty()) {
            ASSERT_TRUE(ours) << testing::PrintToString(text);
            continue;
          }
          const std::size_t column = (alone ? 1 : 2) + escape.size() + before + piece.column;
          EXPECT_TRUE(fails_at(ours, piece, column)) << testing::PrintToString(text);
        }
      }
    }
  }
}

TEST(Differential, StringsCutShortAtEveryOffsetEndAsTheTextDoes) {
  struct Cut {
    std::string tail;
    std::string message;
    std::size_t column;  // 1-based within the tail; 0: at the end of the text
  };
  const Cut cuts[] = {
      {"", "EOF while parsing a string", 0},      {"\\", "EOF while parsing a string", 0},
      {"\\u00", "EOF while parsing a string", 0}, {"\xe2\x82", "invalid unicode code point", 1},
      {"\xf0", "invalid unicode code point", 1},
  };
  for (const auto& c : cuts) {
    for (std::size_t before = 0; before < kOffsets; ++before) {
      const std::string text = "\"" + std::string(before, 'a') + c.tail;
      expect_agree(text);
      auto ours = parse(text);
      ASSERT_FALSE(ours) << text;
      const std::size_t column = c.column ? 1 + before + c.column : text.size();
      EXPECT_EQ(ours.error().what(), c.message + " at line 1 column " + std::to_string(column))
          << testing::PrintToString(text);
    }
  }
}

// Long strings are read and written a window of two vectors at a time,
// each stop of a window handled from its mask, the bytes after an escape
// moved into place: each piece at every offset of three windows, before
// any escape and after one, decodes as the oracle does or fails at its
// byte, and is written back as the oracle writes it. Each text is its own
// block, so a read past its end shows in the sanitizer build.
TEST(Differential, PiecesInLongStringsAtEveryOffsetOfAWindow) {
  const Piece pieces[] = {
      {R"(\n)", "", 0},
      {R"(\\\")", "", 0},
      {R"(\"\\)", "", 0},
      {R"(\u00e9\/)", "", 0},
      {"\xc3\xa9\xc3\xa9", "", 0},
      {"\xc3\xa9\\t\xe2\x82\xac\xf0\x9f\x98\x80", "", 0},
      {R"(\u0001)", "", 0},
      {"\xc3z", "invalid unicode code point", 1},
      {"\xc3\xa9\x80", "invalid unicode code point", 3},
      {"\x01", kControl, 1},
      {R"(\q)", "invalid escape", 2},
  };
  for (const std::string lead : {"", R"(\t)", "\xc3\xa9"}) {
    for (const auto& piece : pieces) {
      for (std::size_t before = 0; before < 3 * 32; ++before) {
        for (const bool alone : {true, false}) {
          const std::string string =
              "\"" + lead + std::string(before, 'a') + piece.text + std::string(64, 'b') + "\"";
          const std::string whole =
              alone ? string : "[" + string + "," + std::string(60, '7') + "]";
          const auto block = std::make_unique_for_overwrite<char[]>(whole.size());
          std::memcpy(block.get(), whole.data(), whole.size());
          const std::string_view text(block.get(), whole.size());
          auto ours = parse(text);
          Oracle theirs = Oracle::parse(text, nullptr, false);
          ASSERT_EQ(bool(ours), !theirs.is_discarded()) << testing::PrintToString(whole);
          if (piece.message.empty()) {
            ASSERT_TRUE(ours) << testing::PrintToString(whole);
            ASSERT_TRUE(same(*ours, theirs, "")) << testing::PrintToString(whole);
            const std::string& decoded =
                alone ? ours->as_string() : ours->as_array()[0].as_string();
            const auto run = std::make_unique_for_overwrite<char[]>(decoded.size());
            std::memcpy(run.get(), decoded.data(), decoded.size());
            std::string written;
            write_string(written, std::string_view(run.get(), decoded.size()));
            EXPECT_EQ(written, Oracle(decoded).dump()) << testing::PrintToString(whole);
            continue;
          }
          const std::size_t column = (alone ? 1 : 2) + lead.size() + before + piece.column;
          EXPECT_TRUE(fails_at(ours, piece, column)) << testing::PrintToString(whole);
        }
      }
    }
  }
}

// The reader's fixed-size loads (a short string as one block, a UTF-8
// sequence as four bytes, a tail as two overlapping words) must stop at
// the end of the text: each text here is the whole of an exactly sized
// block, which the sanitizer build fences, and reads as it does with more
// bytes after it.
std::string outcome(std::string_view text) {
  auto v = parse(text);
  return v ? "value " + v->dump() : "error " + v.error().what();
}

TEST(Differential, TextsAtTheVeryEndOfTheirBlockReadNoByteBeyondIt) {
  const std::string texts[] = {
      "\"\\u00e9\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"
      "abc\\\"\\\\def\"",
      "[\"ab\",{\"k\":\"\xc3\xa9z\"}]",
      "\"\\tabcdefghijklmn\xc3\xa9\\nabcdefghijklm\xe2\x82\xac\"",
      "\"\xc3\xa9\xed\xa0\x80\xf4\x90\x80\x80\xe0\x80\x80\"",
  };
  for (const auto& whole : texts) {
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
      for (const auto text :
           {std::string_view(whole).substr(0, cut), std::string_view(whole).substr(cut)}) {
        const auto block = std::make_unique_for_overwrite<char[]>(text.size());
        if (!text.empty()) std::memcpy(block.get(), text.data(), text.size());
        const std::string_view fenced(block.get(), text.size());
        const std::string padded = std::string(text) + "\"aaaaaaaaaaaaaaaa\"";
        EXPECT_EQ(outcome(fenced), outcome(std::string_view(padded).substr(0, text.size())))
            << testing::PrintToString(std::string(text));
        std::string written, expected;
        write_string(written, fenced);
        write_string(expected, padded.substr(0, text.size()));
        EXPECT_EQ(written, expected) << testing::PrintToString(std::string(text));
      }
    }
  }
}

}  // namespace
}  // namespace tessild::json
