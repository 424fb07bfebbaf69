/*
 * Checks how the bodies of agent trigger events are read from buffered JSON and written back. A
 * table row pairs an input with either its written form or an error text, and carries a function
 * pointer that picks the reader. Rows for single records go straight to that record's reader,
 * while rows under a source go through the event body reader with the event type fixed. Both
 * routes end in the shared round-trip helper, which returns one string for either outcome, so a
 * single loop can compare a whole table. The macros assemble JSON fragments at compile time.
 */
#include "records/agent_trigger_body.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "records/agent_trigger_envelope.hpp"
#include "records/agent_trigger_fixtures.hpp"
#include "records/snapshot_cases.hpp"

namespace tessild::records {
namespace {

// Adds the JSON quotes around U1. These are macros because adjacent string literals are joined by
// the compiler, which would not work with named constants.
#define ID1 "\"" U1 "\""
#define ID2 "\"" U2 "\""
#define ORIGIN R"({"origin":"requested","by":"tessil|ada@x.io"})"
#define UNKNOWN R"({"origin":"unknown"})"
// The five required members without braces, so that a row can add an origin, a context or a source
// beside them.
#define TASK_MEMBERS                                                                     \
  R"("bot_id":)" ID1 R"(,"parent":{"type":"document","id":"spec"},"discussion_id":)" ID2 \
  R"(,"actor":"tessil|ada@x.io","prompt":"do it")"
// The written form has origin and context in place even when the input had neither. Arguments are
// JSON text, null included.
#define TASK_OUT(origin, context) \
  "{" TASK_MEMBERS R"(,"origin":)" origin R"(,"context":)" context "}"
// Owner and repo are pasted in as JSON, so a string argument has to bring its own quotes.
#define REQUESTED_OUT(owner, repo, origin, context)                                       \
  R"({"bot_id":)" ID1 R"(,"session_id":)" ID2 R"(,"owner":)" owner R"(,"repo_url":)" repo \
  R"(,"origin":)" origin R"(,"context":)" context "}"
// Leaves the object open. Rows close it with "}" to make an input, or append a context and the
// brace to make the expected output.
#define SESSION_MESSAGE_OUT(kind, message) \
  R"({"bot_id":)" ID1 R"(,"session_id":)" ID2 R"(,"kind":)" kind R"(,"message":)" message
#define THREE_KINDS "one of `mention_thread`, `explicit_reply`, `inferred`"

using Run = std::string (*)(std::string_view);

// Reads buffered content with the reader, writes what it read, and checks
// that the written form reads back equal.
template <class T, json::Read<T> (*Read)(json::Value&&)>
std::string read_through(std::string_view text) {
  // The reader is a template argument, not a captured value, so each instance is a plain function
  // that fits Run.
  return testing::round_trip<T>(text, Read, testing::derived_write<T>);
}

// The body under its `source`, as the event kind reads it.
template <AgentTriggerEventType Type>
json::Read<AgentTriggerTopicEvent> body_of(json::Value&& metadata) {
  // The event type is a template parameter for the same reason: the round-trip helper takes a
  // reader with only the buffered value as argument, and the type has to be fixed beforehand.
  return read_agent_trigger_event_body(Type, std::move(metadata));
}
void write_body(json::Writer& w, const AgentTriggerTopicEvent& e) {
  // The cast hands std::visit the variant of new and existing session events. The visitor then
  // writes whichever of the two is held, and that writer puts the source in front of the body's
  // members.
  std::visit([&](const auto& source) { json::write(w, source); },
             static_cast<const std::variant<NewAgentSessionEvent, ExistingAgentSessionEvent>&>(e));
}
template <AgentTriggerEventType Type>
std::string under_source(std::string_view text) {
  return testing::round_trip<AgentTriggerTopicEvent>(text, body_of<Type>, write_body);
}

constexpr Run mentioned_body = read_through<AgentMentionedEvent, read_agent_mentioned_event>;
constexpr Run bot_mentioned_body =
    read_through<AgentBotMentionedEvent, read_agent_bot_mentioned_event>;
constexpr Run conversation_body =
    read_through<AgentConversationMessageEvent, read_agent_conversation_message_event>;
// Seven members, the last two with defaults. An array of five reads, with an unknown origin and a
// null context; an array of four stops at the missing prompt and reports length 4.
constexpr Run assigned_body =
    read_through<AgentAssignedToTaskEvent, read_agent_assigned_to_task_event>;
// Six members, of which repo_url, origin and context may be missing from the end of the array.
// Three elements are therefore enough, two fail, and a seventh fails even when it is null.
constexpr Run requested_body =
    read_through<AgentSessionRequestedEvent, read_agent_session_requested_event>;
// The thread and channel readers take the same members but differ in the message they accept: a
// thread message needs a parent, a channel message a channel_id.
constexpr Run thread_body = read_through<ThreadEventMetadata, read_thread_event_metadata>;
constexpr Run channel_body = read_through<ChannelEventMetadata, read_channel_event_metadata>;
// Reads a lone kind name and no record around it, so its inputs are bare JSON strings.
constexpr Run thread_kind_name = read_through<ThreadEventKind, read_thread_event_kind>;
// The same source reader under the two event types, which differ in the source names they accept:
// five for a new session, two for an existing one.
constexpr Run new_session_body = under_source<AgentTriggerEventType::New>;
constexpr Run existing_session_body = under_source<AgentTriggerEventType::Existing>;

struct BodyRow {
  Run run;
  std::string input;
  std::string expected;  // the written form, or "error: " and the message
};

TEST(AgentTriggerBodies, ReadEveryFormOfTheirMembers) {
  // Shared by the first four rows: the object and the array, with and without a null context, have
  // to give identical text.
  const std::string mentioned_out =
      R"({"bot_id":)" ID1 R"(,"message":)" POSTED R"(,"context":null})";
  const BodyRow rows[] = {
      // `context`: absent, null and off the end of the array are alike.
      {mentioned_body, R"({"bot_id":)" ID1 R"(,"message":)" POSTED "}", mentioned_out},
      {mentioned_body, R"({"bot_id":)" ID1 R"(,"message":)" POSTED R"(,"context":null})",
       mentioned_out},
      {mentioned_body, "[" ID1 "," POSTED "]", mentioned_out},
      {mentioned_body, "[" ID1 "," POSTED ",null]", mentioned_out},
      {mentioned_body,
       R"({"context":)" CONTEXT R"(,"x":[1,{}],"message":)" POSTED R"(,"bot_id":)" ID1 "}",
       R"({"bot_id":)" ID1 R"(,"message":)" POSTED R"(,"context":)" CONTEXT "}"},
      {mentioned_body, "[" ID1 "]",
       "error: invalid length 1, expected struct AgentMentionedEvent with 3 elements"},
      {mentioned_body, "[" ID1 "," POSTED ",null,1]",
       "error: invalid length 4, expected 3 elements in sequence"},
      {mentioned_body,
       R"({"bot_id":)" ID1 R"(,"message":)" POSTED R"(,"context":{"kind":"requested"}})",
       "error: missing field `requested_by`"},
      {mentioned_body, R"({"message":)" POSTED "}", "error: missing field `bot_id`"},
      {mentioned_body, "null",
       "error: invalid type: unit value, expected struct AgentMentionedEvent"},
      {bot_mentioned_body, "[" ID1 "," CHANNEL_POSTED "]",
       R"({"bot_id":)" ID1 R"(,"message":)" CHANNEL_POSTED R"(,"context":null})"},
      {bot_mentioned_body, "[" ID1 "," POSTED "]", "error: missing field `channel_id`"},
      {conversation_body, "[" ID1 "," ID2 "," POSTED "," CONTEXT "]",
       R"({"bot_id":)" ID1 R"(,"session_id":)" ID2 R"(,"message":)" POSTED R"(,"context":)" CONTEXT
       "}"},
      {conversation_body, "[" ID1 "," ID2 "]",
       "error: invalid length 2, expected struct AgentConversationMessageEvent with 4 elements"},

      // A requested session: three to six elements.
      {requested_body, "[" ID1 "," ID2 "]",
       "error: invalid length 2, expected struct AgentSessionRequestedEvent with 6 elements"},
      {requested_body, "[" ID1 "," ID2 R"(,"o"])",
       REQUESTED_OUT(R"("o")", "null", UNKNOWN, "null")},
      {requested_body, "[" ID1 "," ID2 R"(,"o","https://x.io/r.git"])",
       REQUESTED_OUT(R"("o")", R"("https://x.io/r.git")", UNKNOWN, "null")},
      {requested_body, "[" ID1 "," ID2 R"(,"o",null,)" ORIGIN "]",
       REQUESTED_OUT(R"("o")", "null", ORIGIN, "null")},
      {requested_body, "[" ID1 "," ID2 R"(,"o",null,)" ORIGIN "," CONTEXT "]",
       REQUESTED_OUT(R"("o")", "null", ORIGIN, CONTEXT)},
      {requested_body, "[" ID1 "," ID2 R"(,"o",null,)" ORIGIN "," CONTEXT ",null]",
       "error: invalid length 7, expected 6 elements in sequence"},
      // The owner is any text; judging it is left to whoever acts on it.
      {requested_body, R"({"owner":"bot|)" U2 R"(","session_id":)" ID2 R"(,"bot_id":)" ID1 "}",
       REQUESTED_OUT(R"("bot|)" U2 R"(")", "null", UNKNOWN, "null")},
      {requested_body,
       R"({"bot_id":)" ID1 R"(,"session_id":)" ID2 R"(,"owner":"","repo_url":null})",
       REQUESTED_OUT(R"("")", "null", UNKNOWN, "null")},
      {requested_body, R"({"bot_id":)" ID1 R"(,"session_id":)" ID2 R"(,"owner":5})",
       "error: invalid type: integer `5`, expected a string"},
      {requested_body, R"({"bot_id":)" ID1 R"(,"session_id":)" ID2 R"(,"owner":"o","repo_url":1})",
       "error: invalid type: integer `1`, expected a string"},
      {requested_body, R"({"bot_id":)" ID1 R"(,"owner":"o"})", "error: missing field `session_id`"},

      // An assigned task: an absent origin is unknown, a null one fails.
      {assigned_body, "{" TASK_MEMBERS "}", TASK_OUT(UNKNOWN, "null")},
      {assigned_body, "{" TASK_MEMBERS R"(,"origin":null})",
       "error: invalid type: unit value, expected internally tagged enum TriggerOrigin"},
      {assigned_body, "{" TASK_MEMBERS R"(,"origin":{"origin":"from_elsewhere","x":1}})",
       TASK_OUT(UNKNOWN, "null")},
      {assigned_body, "{" TASK_MEMBERS R"(,"origin":)" ORIGIN R"(,"context":)" CONTEXT "}",
       TASK_OUT(ORIGIN, CONTEXT)},
      {assigned_body, "{" TASK_MEMBERS R"(,"origin":{"by":"x"}})", "error: missing field `origin`"},
      {assigned_body, "[" ID1 R"(,["document","spec"],)" ID2 R"(,"tessil|ada@x.io","do it"])",
       TASK_OUT(UNKNOWN, "null")},
      {assigned_body, "[" ID1 R"(,["document","spec"],)" ID2 R"(,"tessil|ada@x.io"])",
       "error: invalid length 4, expected struct AgentAssignedToTaskEvent with 7 elements"},
      // The actor is a user: kept in lower case; a bot or guest fails.
      {assigned_body,
       R"({"bot_id":)" ID1 R"(,"parent":["document","spec"],"discussion_id":)" ID2
       R"(,"actor":"tessil|Ada@X.IO","prompt":"do it"})",
       TASK_OUT(UNKNOWN, "null")},
      {assigned_body,
       R"({"bot_id":)" ID1 R"(,"parent":["document","spec"],"discussion_id":)" ID2
       R"(,"actor":"bot|)" U2 R"(","prompt":"do it"})",
       "error: error literal at: bot|" U2},
      {assigned_body,
       R"({"bot_id":)" ID1 R"(,"parent":["document","spec"],"discussion_id":)" ID2
       R"(,"actor":"guest|)" U2 R"(","prompt":"do it"})",
       "error: error literal at: guest|" U2},
      {assigned_body,
       R"({"bot_id":)" ID1 R"(,"parent":["document","spec"],"discussion_id":)" ID2
       R"(,"actor":7,"prompt":"do it"})",
       "error: invalid type: integer `7`, expected a string"},
      // The parent is read as a posted message's.
      {assigned_body,
       R"({"bot_id":)" ID1 R"(,"parent":null,"discussion_id":)" ID2
       R"(,"actor":"tessil|ada@x.io","prompt":"do it"})",
       "error: invalid type: unit value, expected adjacently tagged enum MessageParent"},
      {assigned_body,
       R"({"bot_id":)" ID1 R"(,"parent":["channel",)" ID1 R"(,1],"discussion_id":)" ID2
       R"(,"actor":"tessil|ada@x.io","prompt":"do it"})",
       "error: invalid length 3, expected 2 elements in sequence"},

      // Existing sessions: the kind is a name, never an index.
      {thread_body, "[" ID1 "," ID2 R"(,"explicit_reply",)" POSTED "]",
       SESSION_MESSAGE_OUT(R"("explicit_reply")", POSTED) R"(,"context":null})"},
      {thread_body, "[" ID1 "," ID2 R"(,1,)" POSTED "]",
       "error: invalid type: integer `1`, expected string or map"},
      {thread_body, "[" ID1 "," ID2 R"(,"EXPLICIT_REPLY",)" POSTED "]",
       "error: unknown variant `EXPLICIT_REPLY`, expected " THREE_KINDS},
      {thread_body, "[" ID1 "," ID2 R"(,"Explicit_reply",)" POSTED "]",
       "error: unknown variant `Explicit_reply`, expected " THREE_KINDS},
      {thread_body, "[" ID1 "," ID2 R"(,"inferred",)" CHANNEL_POSTED "]",
       "error: missing field `parent`"},
      {channel_body, SESSION_MESSAGE_OUT(R"({"inferred":null})", CHANNEL_POSTED) "}",
       SESSION_MESSAGE_OUT(R"("inferred")", CHANNEL_POSTED) R"(,"context":null})"},
      {channel_body, SESSION_MESSAGE_OUT(R"("mention_thread")", POSTED) "}",
       "error: missing field `channel_id`"},
      {channel_body,
       SESSION_MESSAGE_OUT(R"("mention_thread")",
                           CHANNEL_POSTED) R"(,"context":null,"context":null})",
       "error: duplicate field `context`"},
      {thread_kind_name, R"("mention_thread")", R"("mention_thread")"},
      {thread_kind_name, R"("explicit_reply")", R"("explicit_reply")"},
      {thread_kind_name, R"("inferred")", R"("inferred")"},
  };
  for (const auto& row : rows) {
    std::string got = row.run(row.input);
    // The input is printed on a mismatch, since rows have no names, and the loop goes on to the
    // remaining rows.
    EXPECT_EQ(got, row.expected) << row.input;
  }
}

// The source picks the record; the body's members stand beside it.
TEST(AgentTriggerBodies, TheSourcePicksTheRecord) {
  // The source may stand anywhere in an object but comes first in an array, where it is taken off
  // before the body is counted: ["requested", ID1, ID2] reports length 2, not 3. A number is taken
  // as an index into the source names, so 5 is just past the range 0 to 4 for a new session and 2
  // just past 0 to 1 for an existing one. This differs from the kind of a message, which refuses
  // integers outright. In the existing-session rows, substr(1) drops the macro's opening brace so
  // that the source can be put in front.
  const BodyRow rows[] = {
      {new_session_body,
       R"({"source":"conversation_message","bot_id":)" ID1 R"(,"session_id":)" ID2
       R"(,"message":)" POSTED "}",
       R"({"source":"conversation_message","bot_id":)" ID1 R"(,"session_id":)" ID2
       R"(,"message":)" POSTED R"(,"context":null})"},
      {new_session_body,
       R"({"bot_id":)" ID1 R"(,"message":)" CHANNEL_POSTED R"(,"source":"top_level_mentioned"})",
       R"({"source":"top_level_mentioned","bot_id":)" ID1 R"(,"message":)" CHANNEL_POSTED
       R"(,"context":null})"},
      {new_session_body,
       R"({"source":"top_level_mentioned","bot_id":)" ID1 R"(,"message":)" POSTED "}",
       "error: missing field `channel_id`"},
      {new_session_body, R"(["mentioned",)" ID1 "," POSTED "]",
       R"({"source":"mentioned","bot_id":)" ID1 R"(,"message":)" POSTED R"(,"context":null})"},
      {new_session_body, R"({"source":"assigned_to_task",)" TASK_MEMBERS "}",
       R"({"source":"assigned_to_task",)" TASK_MEMBERS R"(,"origin":)" UNKNOWN
       R"(,"context":null})"},
      {new_session_body, R"(["requested",)" ID1 "," ID2 R"(,"o"])",
       R"({"source":"requested","bot_id":)" ID1 R"(,"session_id":)" ID2
       R"(,"owner":"o","repo_url":null,"origin":)" UNKNOWN R"(,"context":null})"},
      {new_session_body, R"(["requested",)" ID1 "," ID2 "]",
       "error: invalid length 2, expected struct AgentSessionRequestedEvent with 6 elements"},
      {existing_session_body, R"(["thread",)" ID1 "," ID2 R"(,"inferred",)" POSTED "]",
       R"({"source":"thread",)" +
           std::string(SESSION_MESSAGE_OUT(R"("inferred")", POSTED)).substr(1) +
           R"(,"context":null})"},
      {existing_session_body, R"(["channel",)" ID1 "," ID2 R"(,"inferred",)" CHANNEL_POSTED "]",
       R"({"source":"channel",)" +
           std::string(SESSION_MESSAGE_OUT(R"("inferred")", CHANNEL_POSTED)).substr(1) +
           R"(,"context":null})"},
      // The source is one of the body's members: a second one is a duplicate.
      {new_session_body,
       R"({"source":"mentioned","bot_id":)" ID1 R"(,"message":)" POSTED R"(,"source":"mentioned"})",
       "error: duplicate field `source`"},
      {new_session_body, R"({"bot_id":)" ID1 R"(,"message":)" POSTED "}",
       "error: missing field `source`"},
      {new_session_body, R"({"source":5})",
       "error: invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {existing_session_body, R"({"source":2})",
       "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {existing_session_body, R"({"source":"Thread"})",
       "error: unknown variant `Thread`, expected `channel` or `thread`"},
      {existing_session_body, "null",
       "error: invalid type: unit value, expected internally tagged enum "
       "ExistingAgentSessionEvent"},
  };
  for (const auto& row : rows) {
    std::string got = row.run(row.input);
    // An unexpected read error shows up here as an ordinary text difference, because the round
    // trip returns it as a string starting with "error: ".
    EXPECT_EQ(got, row.expected) << row.input;
  }
}

}  // namespace
}  // namespace tessild::records

#undef ID1
#undef ID2
#undef ORIGIN
#undef UNKNOWN
#undef TASK_MEMBERS
#undef TASK_OUT
#undef REQUESTED_OUT
#undef SESSION_MESSAGE_OUT
#undef THREE_KINDS
