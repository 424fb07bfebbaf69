// Reading a JSON text through either path and telling the outcome as one
// text, for the tables of the origin and attribution tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "json/reader.hpp"

namespace tessild::records::testing_support {

constexpr std::string_view kU = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::string_view kUu = "67E55044-10B1-426F-9247-BB680E5FE0C8";
constexpr std::string_view kV = "a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8";

// `$U`, `$Uu` and `$V` in a text stand for the UUIDs above, quoted.
inline std::string fill(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      out += text[i];
      continue;
    }
    std::string_view u = kU;
    if (text.substr(i + 1, 2) == "UU") {
      u = kUu, i += 2;
    } else if (text.substr(i + 1, 1) == "U") {
      u = kU, i += 1;
    } else if (text.substr(i + 1, 1) == "V") {
      u = kV, i += 1;
    }
    out += '"';
    out += u;
    out += '"';
  }
  return out;
}

// The written form of what was read, or "error: " and the message (without
// a position, so one table serves both paths).
template <class T>
std::string direct(std::string_view text) {
  auto v = json::from_text<T>(fill(text));
  if (!v) return "error: " + v.error().message();
  return json::to_text(*v);
}

template <class T>
std::string buffered(std::string_view text) {
  auto parsed = json::parse(fill(text));
  if (!parsed) return "parse error: " + parsed.error().what();
  auto v = json::read<T>(std::move(*parsed));
  if (!v) return "error: " + v.error().message();
  return json::to_text(*v);
}

// One row: the input, what the buffered path gives, and what the direct path
// gives when it differs (empty: the same).
struct Row {
  std::string input;
  std::string buffered;
  std::string direct = {};
};

// An expected text ending in "*" needs only to begin the outcome.
inline void expect_outcome(const std::string& got, std::string_view want, std::string_view what) {
  std::string w = fill(want);
  if (!w.empty() && w.back() == '*') {
    w.pop_back();
    EXPECT_TRUE(got.starts_with(w)) << what << "\n  got:  " << got << "\n  want: " << w << "...";
  } else {
    EXPECT_EQ(got, w) << what;
  }
}

template <class T>
void check_rows(const std::vector<Row>& rows, bool with_direct = true) {
  for (const Row& row : rows) {
    expect_outcome(buffered<T>(row.input), row.buffered, "buffered: " + row.input);
    if (with_direct)
      expect_outcome(direct<T>(row.input), row.direct.empty() ? row.buffered : row.direct,
                     "direct: " + row.input);
  }
}

}  // namespace tessild::records::testing_support
