// The word and vector scans against the byte loop: every byte value at
// every offset of two vectors, and random text from the bytes that matter.
#include "json/scan.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace tessild::json::scan {
namespace {

using Scan = const char* (*)(const char*, const char*);

struct Family {
  const char* name;
  bool available;
  Scan string_stop, escape_stop, space_end, digits_end, quote_stop;
};

std::vector<Family> families() {
  std::vector<Family> out;
  out.push_back({"words", words::kAvailable, words::string_stop, words::escape_stop,
                 words::space_end, words::digits_end, words::quote_stop});
#if defined(__SSE2__)
  out.push_back({"vectors", vectors::kAvailable, vectors::string_stop, vectors::escape_stop,
                 vectors::space_end, vectors::digits_end, vectors::quote_stop});
#endif
  out.push_back({"chosen", true, scan::string_stop, scan::escape_stop, scan::space_end,
                 scan::digits_end, scan::quote_stop});
  return out;
}

struct Kind {
  const char* name;
  Scan Family::*fast;
  Scan reference;
  std::string filler;  // bytes that never stop it, cycled
};

const Kind kinds[] = {
    {"string_stop", &Family::string_stop, bytes::string_stop, "ab /~\x7f"},
    {"escape_stop", &Family::escape_stop, bytes::escape_stop, "a\xc3\xa9\x80\xff~"},
    {"space_end", &Family::space_end, bytes::space_end, " \n\t\r"},
    {"digits_end", &Family::digits_end, bytes::digits_end, "0123456789"},
    {"quote_stop", &Family::quote_stop, bytes::quote_stop, std::string("a\\\x00\x1f\xff!#", 7)},
};

TEST(Scan, EveryByteAtEveryOffsetStopsWhereTheByteLoopDoes) {
  for (const auto& family : families()) {
    if (!family.available) continue;
    for (const auto& kind : kinds) {
      for (std::size_t at = 0; at < 40; ++at) {
        for (int b = 0; b < 256; ++b) {
          std::string text;
          for (std::size_t i = 0; i < 40; ++i) text += kind.filler[i % kind.filler.size()];
          text[at] = static_cast<char>(b);
          const char* begin = text.data();
          const char* end = begin + text.size();
          // From the start and from just before the byte, so that it lands
          // on each lane of a word or a vector and in the byte tail.
          for (const char* from : {begin, begin + at / 2, begin + at}) {
            ASSERT_EQ((family.*kind.fast)(from, end), kind.reference(from, end))
                << family.name << " " << kind.name << " byte " << b << " at " << at;
          }
        }
      }
    }
  }
}

// Each copy with the byte loop that stops where it does.
using Copy = const char* (*)(const char*, const char*, char*);
const std::pair<Copy, Scan> kCopies[] = {{copy_to_string_stop, bytes::string_stop},
                                         {copy_to_escape_stop, bytes::escape_stop}};

TEST(Scan, CopiesStopWhereTheScansDoAndCopyTheRunBeforeThem) {
  for (const auto& [copy, reference] : kCopies) {
    for (std::size_t at = 0; at <= 40; ++at) {
      for (int b : {0x00, 0x1f, int{'"'}, int{'\\'}, 0x80, 0xc3, 0xff}) {
        std::string text(40, 'x');
        if (at < text.size()) text[at] = static_cast<char>(b);
        std::string to(text.size() + kCopySlack, '-');
        const char* stop = copy(text.data(), text.data() + text.size(), to.data());
        ASSERT_EQ(stop, reference(text.data(), text.data() + text.size())) << b << " at " << at;
        EXPECT_EQ(to.substr(0, static_cast<std::size_t>(stop - text.data())),
                  text.substr(0, static_cast<std::size_t>(stop - text.data())));
      }
    }
  }
}

// Short runs and the tails of long ones are read in one step from inside
// the run: every length up to two vectors and a half, with one stop at each
// place or none. The run is its own allocation, so a read past its end
// shows in the sanitizer build.
TEST(Scan, CopiesOfEveryLengthStopAtTheRightByteAndCopyWhatPrecedesIt) {
  for (const auto& [copy, reference] : kCopies) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        for (int b : {0x00, 0x1f, int{'"'}, int{'\\'}, 0xc3}) {
          std::string text;
          for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
          if (at < length) text[at] = static_cast<char>(b);
          const auto run = std::make_unique<char[]>(length);
          std::memcpy(run.get(), text.data(), length);
          const char* end = run.get() + length;
          std::string to(length + kCopySlack, '-');
          const char* stop = copy(run.get(), end, to.data());
          ASSERT_EQ(stop - run.get(), reference(run.get(), end) - run.get())
              << "length " << length << " byte " << b << " at " << at;
          EXPECT_EQ(to.substr(0, at), text.substr(0, at)) << "length " << length;
        }
      }
    }
  }
}

// A quote is looked for several vectors a step: one at each offset of a
// text a few steps long, or none, found from each start within a step. The
// text is its own allocation, so a read past its end shows in the
// sanitizer build.
TEST(Scan, AQuoteFarIntoLongTextIsFoundAtItsByte) {
  constexpr std::size_t length = 200;
  for (std::size_t at = 0; at <= length; ++at) {
    const auto text = std::make_unique<char[]>(length);
    for (std::size_t i = 0; i < length; ++i) text[i] = "a\\\x00\xff"[i % 4];
    if (at < length) text[at] = '"';
    const char* end = text.get() + length;
    for (const auto& family : families()) {
      if (!family.available) continue;
      for (std::size_t from = 0; from <= 64 && from <= at; ++from) {
        ASSERT_EQ(family.quote_stop(text.get() + from, end),
                  bytes::quote_stop(text.get() + from, end))
            << family.name << " quote at " << at << " from " << from;
      }
    }
  }
}

TEST(Scan, RandomTextStopsWhereTheByteLoopDoes) {
  const std::string alphabet = std::string("a0 9\"\\\n\t\r\x1f\x00\x7f\x80\xbf\xc3\xff/", 17);
  std::mt19937_64 rng(47);
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 70, 'a');
    const std::size_t odd = rng() % 4;
    for (auto& c : text) {
      if (rng() % 8 < odd) c = alphabet[rng() % alphabet.size()];
    }
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const auto& family : families()) {
      if (!family.available) continue;
      for (const auto& kind : kinds) {
        // From the start, then on from just after each stop.
        for (const char* from = begin;;) {
          const char* stop = kind.reference(from, end);
          ASSERT_EQ((family.*kind.fast)(from, end), stop)
              << family.name << " " << kind.name << " in " << testing::PrintToString(text);
          if (stop == end) break;
          from = stop + 1;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessild::json::scan
