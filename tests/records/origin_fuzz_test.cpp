// A bounded, seeded fuzz run over the origin readers, through the record
// tool's registry: mutations of valid texts must never crash a reader, and
// whatever one path reads must, once written, read back through every path
// of the type as the same written text.
#include <gtest/gtest.h>

#include <random>

#include "record_tool/registry.hpp"
#include "records/origin_support.hpp"

namespace tessild::records {
namespace {

using namespace testing_support;

// Each name has to match a registered one exactly; a wrong name makes check_round_trip return "not
// registered", which fails the tests.
const std::string_view type_names[] = {
    "MessageParent", "TriggerOrigin", "Caller", "AgentActor", "Lineage", "Root", "RoutineCause"};

const record_tool::Registry& registry() {
  // Built on the first call and then shared, so the thousands of checks below do not register the
  // types again.
  static const record_tool::Registry r = [] {
    record_tool::Registry out;
    record_tool::register_origin_types(out);
    return out;
  }();
  return r;
}

// Returns an empty text when all is well and a description of the first problem otherwise, so
// callers compare with "" and get the reason printed on failure.
std::string check_round_trip(std::string_view type, std::string_view text) {
  const record_tool::Registry::Entry* e = registry().find(type);
  if (!e) return "not registered: " + std::string(type);
  // Pointers, so the entry's functions are used in place and not copied. A type may lack one of
  // the two paths; an empty one is skipped both as reader and as reader-back.
  const record_tool::Registry::Run* paths[] = {&e->direct, &e->buffered};
  for (const auto* path : paths) {
    if (!*path) continue;
    auto written = (*path)(text);
    // A refusal is a valid outcome, as many mutated texts are not proper input. Only text that was
    // accepted has to survive the round trip.
    if (!written) continue;
    for (const auto* back : paths) {
      if (!*back) continue;
      auto again = (*back)(*written);
      if (!again) return *written + " does not read back: " + again.error().what();
      // Compared with the first written text and not with the input, which may differ from it in
      // member order, spacing or skipped members. With both paths present, each accepted text is
      // read back twice, so the paths are also checked against each other.
      if (*again != *written) return *written + " reads back as " + *again;
    }
  }
  return {};
}

struct Seed {
  std::string_view type;
  // Holds $U, $UU and $V placeholders and has to go through fill before it is parsed.
  const char* text;
};

const Seed seeds[] = {
    {"MessageParent", R"({"type":"channel","id":$UU})"},
    {"MessageParent", R"(["document","two words"])"},
    {"MessageParent", R"({"id":"a\u00a0b","type":{"document":null}})"},
    {"TriggerOrigin",
     R"({"origin":"mentioned","by":{"type":"agent","bot":$U,"on_behalf_of":"tessil|A@B.co","lineage":{"type":"session","session":$V,"root":{"type":"person","user":"tessil|x@y.z"}}},"message_id":$U})"},
    {"TriggerOrigin", R"(["project_inherited",["person","tessil|a@b.co"],"t",$V])"},
    {"TriggerOrigin", R"({"origin":"routine","routine":$U,"firing":["event",$V]})"},
    {"TriggerOrigin", R"({"origin":"dispatched","on_behalf_of":"tessil|a.b@c-d.e"})"},
    {"TriggerOrigin", R"({"origin":9,"by":"x"})"},
    {"Caller", R"({"type":1,"bot":$U,"on_behalf_of":"tessil|a@b.co","lineage":["unattributed"]})"},
    {"AgentActor", R"([$U,"tessil|a@b.co",{"type":"unattributed"}])"},
    {"Lineage", R"({"type":"session","session":$U,"root":["routine",$V]})"},
    {"Root", R"({"type":"routine","routine":$U})"},
    {"RoutineCause", R"({"type":"scheduled","x":[]})"},
};

// Byte-level changes that keep close to the grammar: JSON punctuation,
// tag-like words and identity pieces.
std::string mutate(std::string s, std::mt19937& rng) {
  static const std::string_view pieces[] = {"{",
                                            "}",
                                            "[",
                                            "]",
                                            ",",
                                            ":",
                                            "\"",
                                            "null",
                                            "true",
                                            "1",
                                            "-1",
                                            "1.5",
                                            "9",
                                            "\"type\"",
                                            "\"origin\"",
                                            "\"id\"",
                                            "\"unknown\"",
                                            "\"agent\"",
                                            "\"person\"",
                                            "\"session\"",
                                            "\"tessil|A@B.C\"",
                                            "\"bot|67E55044-10B1-426F-9247-BB680E5FE0C8\"",
                                            "\\u0000",
                                            "\xc2\x85",
                                            " "};
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    // The range includes the size itself, so a piece can also be added at the very end. The cases
    // that need an existing byte clamp this to the last index, and they do nothing on an empty
    // text, which only an insertion can fill again.
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 4) {
      case 0:  // insert a piece
        s.insert(at, pieces[rng() % std::size(pieces)]);
        break;
      case 1:  // drop a run
        // Drops 1 to 8 bytes; erase stops at the end of the text by itself when fewer are left.
        if (!s.empty()) s.erase(std::min(at, s.size() - 1), 1 + rng() % 8);
        break;
      case 2:  // change one byte
        // Any byte value can come up, including zero and bytes that break the UTF-8.
        if (!s.empty()) s[std::min(at, s.size() - 1)] = static_cast<char>(rng() % 256);
        break;
      default:  // repeat a run
        if (!s.empty()) {
          const std::size_t from = std::min(at, s.size() - 1);
          // substr makes its own copy before the insertion shifts the text. With "abcd", position
          // 1 and a run of 2, "bc" goes in before "bcd" and gives "abcbcd". Up to 16 bytes are
          // repeated, which can double a whole short member.
          s.insert(at, s.substr(from, 1 + rng() % 16));
        }
        break;
    }
  }
  return s;
}

TEST(OriginFuzz, SeedsReadAndReadBack) {
  for (const Seed& seed : seeds) {
    // Every seed goes to every type, 13 by 7 or 91 checks, so the readers also meet well-formed
    // input meant for another type. They may refuse it, but may not accept it and then fail the
    // round trip.
    for (std::string_view type : type_names)
      EXPECT_EQ(check_round_trip(type, fill(seed.text)), "") << type << ": " << seed.text;
  }
}

TEST(OriginFuzz, MutationsNeverBreakTheRoundTrip) {
  // The fixed seed makes each run produce the same texts, so a failure can be repeated. All
  // choices draw from this one generator, so adding or moving a draw, or changing the seeds or
  // pieces, changes the texts that follow.
  std::mt19937 rng(20261215);
  for (int i = 0; i < 20000; ++i) {
    const Seed& seed = seeds[rng() % std::size(seeds)];
    const std::string text = mutate(fill(seed.text), rng);
    // Mostly the seed's own type, sometimes another one.
    const std::string_view type = rng() % 4 ? seed.type : type_names[rng() % std::size(type_names)];
    // Stops at the first failure and prints the type and the mutated text, which can then be tried
    // on its own.
    ASSERT_EQ(check_round_trip(type, text), "") << type << ": " << text;
  }
}

}  // namespace
}  // namespace tessild::records
