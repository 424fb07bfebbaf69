/*
 * Checks how a TriggerOrigin is read from JSON and written back. Most tests are tables handed to
 * check_rows: a row pairs an input with the text expected back or with an error, and a third
 * column appears where reading straight from text gives another result than reading buffered
 * content. The last three tests call the readers and the writer themselves, to pin down error
 * positions, the default value and a full round trip. Throughout, an unrecognised tag is tolerated
 * while a recognised one with a bad payload is an error.
 */
#include "records/trigger_origin.hpp"

#include <gtest/gtest.h>

#include "records/origin_support.hpp"

namespace tessild::records {
namespace {

using namespace testing_support;

// What an origin with an unrecognised tag is written back as, without the payload that came with
// it.
const std::string unknown = R"({"origin":"unknown"})";
// Ends the errors for a tag that is there but cannot name a variant, such as a boolean or a
// sequence.
const std::string variant_identifier = "expected variant identifier";

TEST(TriggerOrigin, ReadsEveryKnownOrigin) {
  check_rows<TriggerOrigin>({
      {R"({"origin":"mentioned","by":{"type":"person","user":"tessil|a@b.co"},"message_id":$UU})",
       R"({"origin":"mentioned","by":{"type":"person","user":"tessil|a@b.co"},"message_id":$U})"},
      {R"({"message_id":$U,"by":{"user":"tessil|a@b.co","type":"person"},"origin":"mentioned"})",
       R"({"origin":"mentioned","by":{"type":"person","user":"tessil|a@b.co"},"message_id":$U})"},
      {R"({"origin":"conversation","by":"tessil|Ada@Example.COM","message_id":$U})",
       R"({"origin":"conversation","by":"tessil|ada@example.com","message_id":$U})"},
      {R"({"origin":"task_assigned","by":{"type":"person","user":"tessil|a@b.co"},"task":"T-7"})",
       R"({"origin":"task_assigned","by":{"type":"person","user":"tessil|a@b.co"},"task":"T-7"})"},
      {R"({"project":$UU,"task":"T-7","by":["person","tessil|a@b.co"],"origin":"project_inherited"})",
       R"({"origin":"project_inherited","by":{"type":"person","user":"tessil|a@b.co"},"task":"T-7","project":$U})"},
      {R"({"origin":"requested","by":"tessil|a@b.co","extra":[1,2]})",
       R"({"origin":"requested","by":"tessil|a@b.co"})"},
      {R"({"origin":"dispatched","on_behalf_of":"tessil|a@b.co"})",
       R"({"origin":"dispatched","on_behalf_of":"tessil|a@b.co"})"},
      {R"({"origin":"routine","routine":$U,"firing":{"type":"event","event_id":$V}})",
       R"({"origin":"routine","routine":$U,"firing":{"type":"event","event_id":$V}})"},
      {R"(["requested","tessil|a@b.co"])", R"({"origin":"requested","by":"tessil|a@b.co"})"},
  });
}

// The tag is matched exactly, so a capital letter or a trailing space makes it unknown, and the
// fields beside an unknown tag are not checked. The array form is stricter: unknown takes no
// elements after the tag, so `["webhook",1]` has one too many. An integer tag counts the known
// origins from zero, which makes 4 `requested`.
TEST(TriggerOrigin, UnknownTagValuesFallBackToUnknown) {
  check_rows<TriggerOrigin>({
      {R"({"origin":"Mentioned","by":"not checked"})", unknown},
      {R"({"origin":"task_assigned ","by":{"type":"person","user":"tessil|a@b.co"},"task":"x"})",
       unknown},
      {R"({"origin":"","x":null})", unknown},
      {R"({"origin":"unknown","by":{"type":"person"},"message_id":1})", unknown},
      {R"({"by":1,"origin":"webhook"})", unknown},
      {R"(["webhook"])", unknown},
      {R"(["webhook",1])", "error: invalid length 1, expected 0 elements in sequence"},
      // Integer tags only from buffered content: 0-6 by index, 7 and above unknown.
      {R"({"origin":4,"by":"tessil|a@b.co"})", R"({"origin":"requested","by":"tessil|a@b.co"})",
       "error: invalid type: integer `4`, " + variant_identifier},
      {R"({"origin":9,"by":"tessil|a@b.co"})", unknown,
       "error: invalid type: integer `9`, " + variant_identifier},
      {R"({"origin":7})", unknown, "error: invalid type: integer `7`, " + variant_identifier},
  });
}

// Once the tag is recognised there is no falling back to unknown. What `by` may hold depends on
// the origin: `mentioned` wants a tagged Caller and refuses the plain identity string that
// `conversation` and `requested` take. With both of its fields missing, `mentioned` reports `by`.
// A repeated field is an error even when both values are equal.
TEST(TriggerOrigin, KnownTagWithBadPayloadFails) {
  check_rows<TriggerOrigin>({
      {R"({"origin":"mentioned","by":{"type":"person","user":"tessil|a@b.co"}})",
       "error: missing field `message_id`"},
      {R"({"origin":"mentioned"})", "error: missing field `by`"},
      {R"({"origin":"mentioned","by":"tessil|a@b.co","message_id":$U})",
       "error: invalid type: string \"tessil|a@b.co\", expected internally tagged enum Caller"},
      {R"({"origin":"conversation","by":"bot|67e55044-10b1-426f-9247-bb680e5fe0c8","message_id":$U})",
       "error: error literal at: bot|67e55044-10b1-426f-9247-bb680e5fe0c8"},
      {R"({"origin":"requested","by":"guest|67e55044-10b1-426f-9247-bb680e5fe0c8"})",
       "error: error literal at: guest|67e55044-10b1-426f-9247-bb680e5fe0c8"},
      {R"({"origin":"dispatched","on_behalf_of":"tessil|a@localhost"})",
       "error: error count at: localhost"},
      {R"({"origin":"task_assigned","by":{"type":"person","user":"tessil|a@b.co"},"task":5})",
       "error: invalid type: integer `5`, expected a string"},
      {R"({"origin":"project_inherited","by":["person","tessil|a@b.co"],"task":"t","project":"p"})",
       "error: UUID parsing failed: *"},
      {R"({"origin":"routine","routine":$U,"firing":{"type":"later"}})",
       "error: unknown variant `later`, expected one of `scheduled`, `manual`, `event`"},
      {R"({"origin":"requested","by":"tessil|a@b.co","by":"tessil|a@b.co"})",
       "error: duplicate field `by`"},
  });
}

TEST(TriggerOrigin, RefusesValuesThatAreNoOrigin) {
  // For a value that is the wrong kind as a whole; variant_identifier is for a bad tag inside a
  // value of the right kind.
  const std::string internally = "expected internally tagged enum TriggerOrigin";
  // In the array form the tag does not count towards the length: `["requested"]` has length 0, and
  // `["routine",$U,["manual"],1]` has length 3 where 2 fit. Null is called `unit value` in
  // buffered content and `null` when read directly, hence the third column in those rows.
  check_rows<TriggerOrigin>({
      {R"({"origin":null})", "error: invalid type: unit value, " + variant_identifier,
       "error: invalid type: null, " + variant_identifier},
      {R"({"origin":true})", "error: invalid type: boolean `true`, " + variant_identifier},
      {R"({"origin":1.5})", "error: invalid type: floating point `1.5`, " + variant_identifier},
      {R"({"origin":-1})", "error: invalid type: integer `-1`, " + variant_identifier},
      {R"({"origin":["mentioned"]})", "error: invalid type: sequence, " + variant_identifier},
      {R"({"by":"tessil|a@b.co"})", "error: missing field `origin`"},
      {R"({"origin":"requested","origin":"requested","by":"tessil|a@b.co"})",
       "error: duplicate field `origin`"},
      {R"("mentioned")", "error: invalid type: string \"mentioned\", " + internally},
      {R"(null)", "error: invalid type: unit value, " + internally,
       "error: invalid type: null, " + internally},
      {R"([])", "error: missing field `origin`"},
      {R"(["requested"])",
       "error: invalid length 0, expected struct variant TriggerOrigin::Requested with 1 element"},
      {R"(["project_inherited",["person","tessil|a@b.co"],"t"])",
       "error: invalid length 2, expected struct variant TriggerOrigin::ProjectInherited with 3 "
       "elements"},
      {R"(["routine",$U,["manual"],1])",
       "error: invalid length 3, expected 2 elements in sequence"},
  });
}

TEST(TriggerOrigin, DirectErrorsCarryTheirPosition) {
  json::Reader r("{\"origin\":\"requested\",\n\"by\":\"bot|x\"}");
  auto o = read_trigger_origin_json(r);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().what(), "error literal at: bot|x at line 2 column 13");
}

// A default-constructed origin is written just like an unrecognised tag, so the two cannot be told
// apart once written.
TEST(TriggerOrigin, AbsentOriginIsUnknownAndWritesAlone) {
  TriggerOrigin none;
  EXPECT_TRUE(none.is_unknown());
  std::string out;
  json::Writer w(out);
  write_trigger_origin(w, none);
  EXPECT_EQ(out, unknown);
}

TEST(TriggerOrigin, WrittenOriginReadsBackEqualThroughBothReaders) {
  auto by = parse_user_identity("tessil|ada@example.com");
  ASSERT_TRUE(by);
  // An agent whose lineage is a session rooted in a person, so that the round trip covers nested
  // tagged values and not only flat fields.
  AgentActor agent{*json::Uuid::parse(kU), *by,
                   Lineage::Session{*json::Uuid::parse(kV), Root::Person{*by}}};
  const TriggerOrigin origin =
      TriggerOrigin::ProjectInherited{agent, "T-1", *json::Uuid::parse(kV)};
  std::string out;
  json::Writer w(out);
  write_trigger_origin(w, origin);
  EXPECT_EQ(
      out,
      fill(
          R"({"origin":"project_inherited","by":{"type":"agent","bot":$U,"on_behalf_of":"tessil|ada@example.com","lineage":{"type":"session","session":$V,"root":{"type":"person","user":"tessil|ada@example.com"}}},"task":"T-1","project":$V})"));

  json::Reader r(out);
  EXPECT_EQ(read_trigger_origin_json(r), origin);
  auto parsed = json::parse(out);
  ASSERT_TRUE(parsed);
  // The parsed value is moved into the reader, so it must not be used after this.
  EXPECT_EQ(read_trigger_origin(std::move(*parsed)), origin);
}

}  // namespace
}  // namespace tessild::records
