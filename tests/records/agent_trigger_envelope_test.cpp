/*
 * Reads whole agent-trigger payloads from text, writes them back, and compares the written form or
 * the error message. The macros build payloads from shared pieces, and check_payloads sends each
 * table row through read_payload_and_write, so a row that succeeds is read twice. The later tests
 * work outside the table: one checks an error position in a payload of several lines, one ties the
 * event type names to the kinds they select, and one looks at the members of a body.
 */
#include "records/agent_trigger_envelope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "records/agent_trigger_fixtures.hpp"

namespace tessild::records {
namespace {

// Adjacent string literals join at compile time, so raw literals, ids and plain literals can form
// one row. HEAD and MENTIONED_MEMBERS have no braces and no comma at either end; a row that uses
// them has to add those itself.
#define HEAD R"("event_id":")" U1 R"(","schema_version":1)"
#define MENTIONED_MEMBERS R"("bot_id":")" U2 R"(","message":)" POSTED
#define MENTIONED R"({"source":"mentioned",)" MENTIONED_MEMBERS "}"
#define NEW_MENTIONED R"("event_type":"agent_trigger.new","metadata":)" MENTIONED
#define PAYLOAD "{" HEAD "," NEW_MENTIONED "}"
// The full written form: members in a fixed order, with an absent id or context spelled out as
// null. The arguments are pasted in as JSON text, so an id must bring its own quotes, while null
// and the version number go in bare.
#define OUT(correlation, routine, version)                                                     \
  R"({"event_id":")" U1 R"(","agent_correlation_id":)" correlation R"(,"routine_id":)" routine \
  R"(,"schema_version":)" version R"(,"event_type":"agent_trigger.new","metadata":)"           \
  R"({"source":"mentioned",)" MENTIONED_MEMBERS R"(,"context":null}})"
// The order counts. It is the order in which the error lists the sources, and a source given as a
// number counts through it from 0, so 2 selects mentioned.
#define NEW_SOURCES                                                                         \
  "one of `conversation_message`, `top_level_mentioned`, `mentioned`, `assigned_to_task`, " \
  "`requested`"

// The envelope read from the text and written back; a written form must
// read back equal.
std::string read_payload_and_write(std::string_view text) {
  auto event = read_agent_trigger_envelope(text);
  if (!event) return "error: " + event.error().what();
  std::string out = json::to_text(*event);
  auto again = read_agent_trigger_envelope(out);
  // The values are compared, not the texts, because the input may differ from the written form in
  // member order, spelling or unknown members. No expected text in the rows begins with this
  // prefix, so a form that fails to read back also fails its row.
  if (!again || !(*again == *event)) return "does not read back: " + out;
  return out;
}

struct PayloadRow {
  std::string input;
  // The written form, or "error: " and the message; "@END@" stands for the
  // position of a one-line input's last character, where errors found after
  // the object has ended are told. A trailing "*" matches any rest.
  std::string expected;
};

void check_payloads(const std::vector<PayloadRow>& rows) {
  // Both branches use EXPECT, so a failing row is reported with its input and the remaining rows
  // still run.
  for (const auto& row : rows) {
    std::string expected = row.expected;
    if (auto at = expected.find("@END@"); at != std::string::npos)
      expected.replace(at, 5, " at line 1 column " + std::to_string(row.input.size()));
    std::string got = read_payload_and_write(row.input);
    // The star is cut off before comparing, so "error: *" accepts any failure but no written form.
    // An expected text therefore cannot end in a literal star.
    if (expected.ends_with('*'))
      EXPECT_TRUE(got.starts_with(std::string_view(expected).substr(0, expected.size() - 1)))
          << row.input << "\n  gave " << got;
    else
      EXPECT_EQ(got, expected) << row.input;
  }
}

TEST(AgentTriggerEnvelope, ReadsOnePayload) {
  const std::string out = OUT("null", "null", "1");
  // The brackets are balanced, so only their depth can make the last row fail. They sit in an
  // unknown member, which shows that ignored content counts towards the nesting limit too.
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  // The fixed columns rely on 36-character ids and no blanks: the value of schema_version starts
  // at column 69, so 256 is refused at 71 and -1 at 70, each at its last character. A repeated
  // event_id is caught at once, at the closing quote of its second key in column 61. A repeated
  // event_type or metadata is told only at the end of the object, like the other errors of the
  // kind and its body.
  check_payloads({
      {PAYLOAD, out},
      // Any order, the body before its kind.
      {R"({"metadata":)" MENTIONED
       R"(,"schema_version":1,"event_type":"agent_trigger.new","event_id":")" U1 R"("})",
       out},
      // Unknown members at both levels, whatever their shape.
      {R"({"x":{"event_type":1},)" HEAD R"(,"event_type":"agent_trigger.new","y":[null],)"
       R"("metadata":{"zz":{"a":[]},"source":"mentioned",)" MENTIONED_MEMBERS "}}",
       out},
      {"{" HEAD R"(,"agent_correlation_id":null,"routine_id":null,)" NEW_MENTIONED "}", out},
      {R"({"routine_id":"{)" U1 R"(}","agent_correlation_id":")" U2 R"(",)" HEAD "," NEW_MENTIONED
       "}",
       OUT("\"" U2 "\"", "\"" U1 "\"", "1")},
      {R"({"event_id":")" U1 R"(","schema_version":0,)" NEW_MENTIONED "}",
       OUT("null", "null", "0")},
      {R"({"event_id":")" U1 R"(","schema_version":255,)" NEW_MENTIONED "}",
       OUT("null", "null", "255")},
      {R"({"event_id":")" U1 R"(","schema_version":256,)" NEW_MENTIONED "}",
       "error: invalid value: integer `256`, expected u8 at line 1 column 71"},
      {R"({"event_id":")" U1 R"(","schema_version":-1,)" NEW_MENTIONED "}",
       "error: invalid value: integer `-1`, expected u8 at line 1 column 70"},
      {R"({"event_id":")" U1 R"(","schema_version":1.5,)" NEW_MENTIONED "}",
       "error: invalid type: floating point `1.5`, expected u8 at line 1 column 71"},
      {R"({"event_id":")" U1 R"(","schema_version":"1",)" NEW_MENTIONED "}",
       "error: invalid type: string \"1\", expected u8 at line 1 column 71"},
      // The own members are settled before the event kind is looked at.
      {R"({"schema_version":1,"event_type":"agent_trigger.bogus","metadata":7})",
       "error: missing field `event_id`@END@"},
      {R"({"event_type":0})", "error: missing field `event_id`@END@"},
      {R"({"event_id":")" U1 R"(","event_type":0})", "error: missing field `schema_version`@END@"},
      {R"({"event_id":")" U1 R"(","event_id":")" U1 R"(","schema_version":1})",
       "error: duplicate field `event_id` at line 1 column 61"},
      // The kind is an enumeration name, the source a tag that may be an index.
      {"{" HEAD R"(,"event_type":0,"metadata":)" MENTIONED "}",
       "error: invalid type: integer `0`, expected string or map@END@"},
      {"{" HEAD R"(,"event_type":{"agent_trigger.new":null},"metadata":)" MENTIONED "}", out},
      {"{" HEAD R"(,"event_type":"agent_trigger.new","metadata":{"source":2,)" MENTIONED_MEMBERS
       "}}",
       out},
      {"{" HEAD R"(,"event_type":"agent_trigger.old","metadata":)" MENTIONED "}",
       "error: unknown variant `agent_trigger.old`, expected `agent_trigger.new` or "
       "`agent_trigger.existing`@END@"},
      {"{" HEAD R"(,"event_type":"agent_trigger.existing","metadata":)" MENTIONED "}",
       "error: unknown variant `mentioned`, expected `channel` or `thread`@END@"},
      {"{" HEAD R"(,"event_type":"agent_trigger.new","metadata":{"source":"thread"}})",
       "error: unknown variant `thread`, expected " NEW_SOURCES "@END@"},
      {"{" HEAD R"(,"event_type":"agent_trigger.new","metadata":null})",
       "error: invalid type: unit value, expected internally tagged enum "
       "NewAgentSessionEvent@END@"},
      {"{" HEAD R"(,"event_type":"agent_trigger.new","metadata":["mentioned",")" U2 R"(",)" POSTED
       "]}",
       out},
      {"{" HEAD
       R"(,"event_type":"agent_trigger.new","event_type":"agent_trigger.new","metadata":)" MENTIONED
       "}",
       "error: duplicate field `event_type`@END@"},
      {"{" HEAD "," NEW_MENTIONED R"(,"metadata":)" MENTIONED "}",
       "error: duplicate field `metadata`@END@"},
      {"{" HEAD R"(,"metadata":)" MENTIONED "}", "error: missing field `event_type`@END@"},
      {"{" HEAD R"(,"event_type":"agent_trigger.new"})", "error: missing field `metadata`@END@"},
      // Only an object.
      {"[" HEAD "]", "error: invalid type: sequence, expected struct Event at line 1 column 0"},
      {"[]", "error: invalid type: sequence, expected struct Event at line 1 column 0"},
      {R"("x")", "error: invalid type: string \"x\", expected struct Event at line 1 column 3"},
      {"null", "error: invalid type: null, expected struct Event at line 1 column 4"},
      {"", "error: *"},
      // Only blanks after it.
      {PAYLOAD " \t\r\n", out},
      {PAYLOAD "\n\n", out},
      {PAYLOAD " x", "error: trailing characters*"},
      {PAYLOAD "{}", "error: trailing characters*"},
      // Unknown members are kept until the end, within the nesting limit.
      {"{\"x\":" + deep + "," HEAD "," NEW_MENTIONED "}", "error: recursion limit exceeded*"},
  });
}

// Errors inside the body are told where the text reader stopped: at the
// end of the payload.
TEST(AgentTriggerEnvelope, BodyErrorsCarryTheirPosition) {
  const std::string text = "{\"event_id\": \"" U1
                           "\",\n"
                           " \"schema_version\": 1,\n"
                           " \"event_type\": \"agent_trigger.new\",\n"
                           " \"metadata\": {\"source\": \"mentioned\", \"bot_id\": \"" U2
                           "\",\n"
                           "   \"message\": {\"parent\": [\"channel\", \"" U1
                           "\"]}}\n"
                           "}";
  auto event = read_agent_trigger_envelope(text);
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error().what(), "missing field `message_id` at line 6 column 1");
}

TEST(AgentTriggerEventType, WritesBothNamesNewFirstAndReadsExactlyThose) {
  std::vector<std::string_view> names;
  for (auto type : kAgentTriggerEventTypes) names.push_back(write_event_type(type));
  EXPECT_EQ(names, (std::vector<std::string_view>{"agent_trigger.new", "agent_trigger.existing"}));

  // Each written name selects its kind in a payload.
  const std::string bodies[] = {
      MENTIONED,
      R"(["thread",")" U1 R"(",")" U2 R"(","inferred",)" POSTED "]",
  };
  // The index i joins three lists: the event types, the bodies and the alternatives of the kind. A
  // further event type needs a body at the same index, or the loop would read past the end of
  // bodies.
  for (std::size_t i = 0; i < kAgentTriggerEventTypes.size(); ++i) {
    const auto type = kAgentTriggerEventTypes[i];
    auto read = json::read<AgentTriggerEventType>(json::Value(std::string(write_event_type(type))));
    ASSERT_TRUE(read) << write_event_type(type);
    EXPECT_EQ(*read, type);
    auto event = read_agent_trigger_envelope("{" HEAD R"(,"event_type":")" +
                                             std::string(write_event_type(type)) +
                                             R"(","metadata":)" + bodies[i] + "}");
    ASSERT_TRUE(event) << event.error().what();
    EXPECT_EQ(event->kind.type(), type);
    // The alternatives must stand in the same order as kAgentTriggerEventTypes, with new at 0 and
    // existing at 1.
    EXPECT_EQ(event->kind.index(), i);
  }
  // Near misses: names are matched with their exact case and length, without trimming, so a
  // trailing space is enough to be refused.
  for (std::string_view other : {"agent_trigger.New", "agent_trigger", "agent_trigger.new ", ""}) {
    auto read = json::read<AgentTriggerEventType>(json::Value(std::string(other)));
    ASSERT_FALSE(read) << other;
    // This name is read from a json::Value instead of text, so the expected message ends without a
    // line and column.
    EXPECT_EQ(read.error().message(),
              "unknown variant `" + std::string(other) +
                  "`, expected `agent_trigger.new` or `agent_trigger.existing`");
  }
}

// What planning takes from a read payload: the kinds and the body whole.
TEST(AgentTriggerEnvelope, HoldsTheBodyWithItsMembers) {
  // The body is in array form: the source tag comes first and the members follow by position. It
  // stops after the prompt, so origin and context are not given, and the checks below expect an
  // unknown origin and an empty context.
  auto event = read_agent_trigger_envelope(
      "{" HEAD R"(,"event_type":"agent_trigger.new","metadata":["assigned_to_task",")" U2
      R"(",["call",")" U1 R"("],")" U1 R"(","tessil|Ada@X.io","Fix it"]})");
  ASSERT_TRUE(event) << event.error().what();
  EXPECT_EQ(event->event_id.to_string(), U1);
  // Two variants are nested here, the outer one chosen by event_type and the inner one by source.
  // Both pointers refer into event, which has to outlive them.
  const auto* fresh = std::get_if<AgentTriggerTopicEvent::New>(&event->kind);
  ASSERT_NE(fresh, nullptr);
  const auto* task = std::get_if<NewAgentSessionEvent::AssignedToTask>(fresh);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->bot_id.to_string(), U2);
  EXPECT_EQ(task->parent.kind(), MessageParent::Kind::Call);
  EXPECT_EQ(task->actor.text(), "tessil|ada@x.io");
  EXPECT_TRUE(task->actor.is_user());
  EXPECT_EQ(task->prompt, "Fix it");
  EXPECT_TRUE(task->origin.is_unknown());
  EXPECT_FALSE(task->context);
}

}  // namespace
}  // namespace tessild::records

#undef HEAD
#undef MENTIONED_MEMBERS
#undef MENTIONED
#undef NEW_MENTIONED
#undef PAYLOAD
#undef OUT
#undef NEW_SOURCES
