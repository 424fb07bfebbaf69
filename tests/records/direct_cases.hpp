// Table cases for the records read straight from an answer body: the text
// read by a record's reader, and what the derived writer gives back, or the
// reader's error. The Case rows are those of the snapshot tables.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "records/snapshot_cases.hpp"

namespace tessild::records::testing {

template <class T>
using TextReaderFn = json::Read<T> (*)(std::string_view);

// A written form must read back as an equal record.
template <class T>
std::string direct_round_trip(std::string_view text, TextReaderFn<T> read) {
  auto value = read(text);
  if (!value) return "error: " + value.error().what();
  std::string out = json::to_text(*value);
  auto reread = read(out);
  if (!reread || !(*reread == *value)) return "does not read back: " + out;
  return out;
}

template <class T, std::size_t N>
void check_direct_cases(const Case (&cases)[N], TextReaderFn<T> read) {
  for (const auto& c : cases) expect_case(c, direct_round_trip<T>(c.input, read));
}

}  // namespace tessild::records::testing
