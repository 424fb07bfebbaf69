// Table cases for the snapshot records: a JSON text read as buffered
// content by a record's reader, and what its writer gives back, or the
// reader's error.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "json/codec.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tessild::records::testing {

struct Case {
  std::string input;
  // The written form, or "error: " and the reading error; a trailing "*"
  // matches any rest (the reason inside "UUID parsing failed: ").
  std::string expected;
};

template <class T>
using ReaderFn = json::Read<T> (*)(json::Value&&);
template <class T>
using WriterFn = void (*)(json::Writer&, const T&);

// The writer derived from a type's description, for read-only records that
// have no writer of their own.
template <class T>
void derived_write(json::Writer& w, const T& value) {
  json::write(w, value);
}

template <class T>
std::string write_with(WriterFn<T> write, const T& value) {
  std::string out;
  json::Writer w(out);
  write(w, value);
  return out;
}

// Reads the text as buffered content, then writes what was read; a written
// form must read back as an equal record.
template <class T>
std::string round_trip(std::string_view text, ReaderFn<T> read, WriterFn<T> write) {
  auto buffered = json::parse(text);
  if (!buffered) return "bad fixture: " + buffered.error().what();
  auto value = read(std::move(*buffered));
  if (!value) return "error: " + value.error().what();
  std::string out = write_with(write, *value);
  auto again = json::parse(out);
  if (!again) return "unparsable output: " + out;
  auto reread = read(std::move(*again));
  if (!reread || !(*reread == *value)) return "does not read back: " + out;
  return out;
}

// What a case's reading gave against what it expects.
inline void expect_case(const Case& c, const std::string& got) {
  if (c.expected.ends_with('*'))
    EXPECT_TRUE(got.starts_with(std::string_view(c.expected).substr(0, c.expected.size() - 1)))
        << c.input << "\n  gave " << got;
  else
    EXPECT_EQ(got, c.expected) << c.input;
}

template <class T, std::size_t N>
void check_cases(const Case (&cases)[N], ReaderFn<T> read, WriterFn<T> write) {
  for (const auto& c : cases) expect_case(c, round_trip<T>(c.input, read, write));
}

}  // namespace tessild::records::testing
