/*
 * Checks how callers, and the lineage an agent caller carries, are read from tagged JSON and
 * written back. The tables pair an input with its written form or its error, using $U, $UU and $V
 * in place of ids. The last test takes one nested agent caller through reading, member access,
 * writing and reading again.
 */
#include "records/caller.hpp"

#include <gtest/gtest.h>

#include "records/origin_support.hpp"

namespace tessild::records {
namespace {

using namespace testing_support;

// The names stand in tag order, and a numeric tag counts through them from 0: 1 reads as agent,
// and 2 is out of range. A new kind of caller changes this text and that range.
const std::string person_or_agent = "expected `person` or `agent`";

TEST(Caller, ReadsPersonAndAgentCallers) {
  check_rows<Caller>(
      {
          {R"({"type":"person","user":"tessil|Ada@Example.com"})",
           R"({"type":"person","user":"tessil|ada@example.com"})"},
          {R"({"type":"agent","bot":$UU,"on_behalf_of":"tessil|ada@example.com","lineage":{"type":"unattributed"}})",
           R"({"type":"agent","bot":$U,"on_behalf_of":"tessil|ada@example.com","lineage":{"type":"unattributed"}})"},
          // The tag may come last; unknown members are skipped whatever they hold.
          {R"({"lineage":{"type":"unattributed","session":1,"root":null},"x":[{}],"on_behalf_of":"tessil|a@b.co","bot":$U,"type":"agent"})",
           R"({"type":"agent","bot":$U,"on_behalf_of":"tessil|a@b.co","lineage":{"type":"unattributed"}})"},
          {R"({"type":1,"bot":$U,"on_behalf_of":"tessil|a@b.co","lineage":["unattributed"]})",
           R"({"type":"agent","bot":$U,"on_behalf_of":"tessil|a@b.co","lineage":{"type":"unattributed"}})"},
          {R"(["agent",$U,"tessil|a@b.co",["unattributed"]])",
           R"({"type":"agent","bot":$U,"on_behalf_of":"tessil|a@b.co","lineage":{"type":"unattributed"}})"},
          {R"(["person","tessil|a@b.co"])", R"({"type":"person","user":"tessil|a@b.co"})"},
      },
      false);
}

// A person's user and an agent's on_behalf_of must both be tessil accounts; the bot and guest
// forms are refused. The bot member works the other way round: it takes a bare id, and the bot
// prefix makes it fail as a UUID. Lengths in the array errors leave out the tag, so ["person"] has
// length 0 and an agent without its lineage has length 2 of 3.
TEST(Caller, RefusesWhatIsNotACaller) {
  check_rows<Caller>(
      {
          // The actor's members stand beside the tag, not in a nested object.
          {R"({"type":"agent","actor":{"bot":$U,"on_behalf_of":"tessil|a@b.co","lineage":{"type":"unattributed"}}})",
           "error: missing field `bot`"},
          {R"({"type":"agent","bot":$U})", "error: missing field `on_behalf_of`"},
          {R"({"type":"person","user":"bot|67e55044-10b1-426f-9247-bb680e5fe0c8"})",
           "error: error literal at: bot|67e55044-10b1-426f-9247-bb680e5fe0c8"},
          {R"({"type":"person","user":"guest|67e55044-10b1-426f-9247-bb680e5fe0c8"})",
           "error: error literal at: guest|67e55044-10b1-426f-9247-bb680e5fe0c8"},
          {R"({"type":"agent","bot":$U,"on_behalf_of":"guest|67e55044-10b1-426f-9247-bb680e5fe0c8","lineage":{"type":"unattributed"}})",
           "error: error literal at: guest|67e55044-10b1-426f-9247-bb680e5fe0c8"},
          {R"({"type":"agent","bot":"bot|67e55044-10b1-426f-9247-bb680e5fe0c8","on_behalf_of":"tessil|a@b.co","lineage":{"type":"unattributed"}})",
           "error: UUID parsing failed: *"},
          {R"({"type":"agent","bot":$U,"on_behalf_of":"tessil|a@b.co","lineage":null})",
           "error: invalid type: unit value, expected internally tagged enum Lineage"},
          {R"("tessil|a@b.co")",
           "error: invalid type: string \"tessil|a@b.co\", expected internally tagged enum Caller"},
          {R"({"type":"Agent"})", "error: unknown variant `Agent`, " + person_or_agent},
          {R"({"type":2})", "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
          {R"({"type":-1})", "error: invalid type: integer `-1`, expected variant identifier"},
          {R"({"user":"tessil|a@b.co"})", "error: missing field `type`"},
          {R"({"type":"person","type":"person","user":"tessil|a@b.co"})",
           "error: duplicate field `type`"},
          {R"({"type":"person","user":"tessil|a@b.co","user":"tessil|a@b.co"})",
           "error: duplicate field `user`"},
          {R"([])", "error: missing field `type`"},
          {R"(["person"])",
           "error: invalid length 0, expected struct variant Caller::Person with 1 element"},
          {R"(["person","tessil|a@b.co",1])",
           "error: invalid length 2, expected 1 element in sequence"},
          {R"(["agent",$U,"tessil|a@b.co"])",
           "error: invalid length 2, expected struct AgentActor with 3 elements"},
          {R"(["agent",$U,"tessil|a@b.co",["unattributed"],1])",
           "error: invalid length 4, expected 3 elements in sequence"},
          {R"(["agent",$U,"tessil|a@b.co",["unattributed",1]])",
           "error: invalid length 1, expected 0 elements in sequence"},
      },
      false);
}

// A session's root is a person or a routine, never an agent, so a lineage cannot nest further
// callers and ends after one session. The root is required and carries its own tag, which may come
// after its members.
TEST(Lineage, ReadsSessionsWithTheirRoots) {
  check_rows<Lineage>(
      {
          {R"({"root":{"routine":$UU,"type":"routine"},"type":"session","session":$V})",
           R"({"type":"session","session":$V,"root":{"type":"routine","routine":$U}})"},
          {R"(["session",$V,["person","tessil|Bo@X.io"]])",
           R"({"type":"session","session":$V,"root":{"type":"person","user":"tessil|bo@x.io"}})"},
          {R"({"type":"session","session":$V})", "error: missing field `root`"},
          {R"({"type":"session","session":$V,"root":{"type":"person","user":"bot|67e55044-10b1-426f-9247-bb680e5fe0c8"}})",
           "error: error literal at: bot|67e55044-10b1-426f-9247-bb680e5fe0c8"},
          {R"({"type":"session","session":$V,"root":{"type":"agent"}})",
           "error: unknown variant `agent`, expected `person` or `routine`"},
          {R"({"type":"Session"})",
           "error: unknown variant `Session`, expected `session` or `unattributed`"},
          {R"(["session",$V])",
           "error: invalid length 1, expected struct variant Lineage::Session with 2 elements"},
          {R"(["session",$V,["routine"]])",
           "error: invalid length 0, expected struct variant Root::Routine with 1 element"},
      },
      false);
}

TEST(Caller, NestedAgentRoundTripsInWrittenOrder) {
  // The text is already in written order with its ids and address in their normal spelling, so the
  // output can be compared with it character for character.
  const std::string text = fill(
      R"({"type":"agent","bot":$U,"on_behalf_of":"tessil|ada@example.com","lineage":{"type":"session","session":$V,"root":{"type":"routine","routine":$U}}})");
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  auto caller = read_caller(std::move(*parsed));
  ASSERT_TRUE(caller) << caller.error().what();
  // std::get throws when another alternative is held, so a wrongly chosen kind ends the test here.
  // Both references point into caller, which stays unchanged until the final comparison.
  const auto& agent = std::get<Caller::Agent>(*caller);
  EXPECT_EQ(agent.on_behalf_of.email(), "ada@example.com");
  const auto& session = std::get<Lineage::Session>(agent.lineage);
  EXPECT_EQ(std::get<Root::Routine>(session.root).routine.to_string(), kU);

  std::string out;
  json::Writer w(out);
  write_caller(w, *caller);
  EXPECT_EQ(out, text);
  auto again = json::parse(out);
  ASSERT_TRUE(again);
  // This compares the whole results. Since caller is known to hold a value, a second read that
  // fails counts as a difference too.
  EXPECT_EQ(read_caller(std::move(*again)), caller);
}

}  // namespace
}  // namespace tessild::records
