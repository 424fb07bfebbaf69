/*
 * Checks how a discussion context, and the agent request it can carry, are read from JSON and
 * written back. Each test builds a table that pairs an input text with the expected output or
 * error, then passes it to check_cases with the record's reader and writer. The first two tests
 * cover the seven-member context as an object and as an array, and the last covers the two-member
 * request alone. The upper-case names in the rows are string literals joined at compile time.
 */
#include "records/discussion_context.hpp"

#include <string>

#include "records/snapshot_cases.hpp"
#include "records/trigger_fixtures.hpp"

namespace tessild::records {
namespace {

using testing::Case;

// The text begins with its own comma, so it can only follow another member of an object. The
// argument must be a string literal such as "3", since it is joined to its neighbours by literal
// concatenation.
#define REQUEST(hops) R"(,"agent_request":{"on_behalf_of":)" PERSON R"(,"hops":)" hops "}"

// Null counts as absent for agent_request and thread, and an empty channel is dropped on writing,
// but a null channel is an error. A member given twice fails even when both values are null. When
// surface and sender stand alone, two required members are missing and the error names
// prompt_message_id, the earlier in table order.
TEST(DiscussionContext, LeavesOutWhatIsAbsentAndWritesMembersInTableOrder) {
  const Case cases[] = {
      {DISCUSSION, DISCUSSION},
      // Members in reverse order, unknown keys, a "kind" that is not ours.
      {R"({"reply_target":)" REPLY R"(,"kind":"mentioned","sender":)" PERSON
       R"(,"prompt_message_id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","x":[{}],"surface":)" SURFACE
       "}",
       DISCUSSION},
      {R"({)" DISCUSSION_MEMBERS R"(,"agent_request":null,"thread":null,"channel":[]})",
       DISCUSSION},
      {R"({)" DISCUSSION_MEMBERS R"(,"channel":[)" THREAD "," THREAD
       R"(],"thread":)" THREAD REQUEST("3") "}",
       R"({"surface":)" SURFACE R"(,"prompt_message_id":")" U2
       R"(","sender":)" PERSON REQUEST("3") R"(,"reply_target":)" REPLY R"(,"thread":)" THREAD
                                            R"(,"channel":[)" THREAD "," THREAD "]}"},
      {R"({)" DISCUSSION_MEMBERS R"(,"channel":null})",
       "error: invalid type: unit value, expected a sequence"},
      {R"({)" DISCUSSION_MEMBERS R"(,"channel":{}})",
       "error: invalid type: map, expected a sequence"},
      {R"({)" DISCUSSION_MEMBERS R"(,"thread":null,"thread":null})",
       "error: duplicate field `thread`"},
      {R"({"surface":)" SURFACE R"(,"prompt_message_id":")" U2 R"(","sender":)" PERSON "}",
       "error: missing field `reply_target`"},
      {R"({"surface":)" SURFACE R"(,"sender":)" PERSON "}",
       "error: missing field `prompt_message_id`"},
      // Errors of the embedded records are the context's own.
      {R"({"surface":)" SURFACE R"(,"prompt_message_id":")" U2
       R"(","sender":{"id":"u1"},"reply_target":)" REPLY "}",
       "error: missing field `name`"},
      {R"({"surface":)" SURFACE R"(,"prompt_message_id":")" U2 R"(","sender":)" PERSON
       R"(,"reply_target":{"kind":"thread"}})",
       "error: missing field `root_id`"},
      {R"({)" DISCUSSION_MEMBERS R"(,"channel":[)" THREAD R"(,{"root_id":")" U1 R"("}]})",
       "error: missing field `messages`"},
      {R"({)" DISCUSSION_MEMBERS R"(,"agent_request":{"hops":1}})",
       "error: missing field `on_behalf_of`"},
      {R"("ctx")", R"(error: invalid type: string "ctx", expected struct DiscussionContext)"},
  };
  testing::check_cases(cases, read_discussion_context, write_discussion_context_field);
}

TEST(DiscussionContext, SequenceFormNeedsItsReplyTarget) {
  // Holds surface, prompt_message_id and sender with the bracket left open, so a row that uses it
  // continues from agent_request and must close the array itself.
  const std::string head = "[" SURFACE R"(,")" U2 R"(",)" PERSON;
  const std::string short_text =
      "error: invalid length 4, expected struct DiscussionContext with 7 elements";
  // A null in fourth place stands for an absent agent_request and keeps reply_target in fifth. The
  // two length errors count differently: a short array reports the index that could not be filled,
  // while a long one reports all the elements given, 8 here.
  const Case cases[] = {
      // Three elements end before a defaulted member, four at the required
      // one: both name the reply target's position.
      {head + "]", short_text},
      {head + ",null]", short_text},
      {head + ",null," REPLY "]", DISCUSSION},
      {head + ",null," REPLY ",null]", DISCUSSION},
      {head + ",null," REPLY ",null,[]]", DISCUSSION},
      {head + ",[" PERSON ",7]," REPLY "," THREAD ",[" THREAD "]]",
       R"({"surface":)" SURFACE R"(,"prompt_message_id":")" U2 R"(","sender":)" PERSON REQUEST(
           "7") R"(,"reply_target":)" REPLY R"(,"thread":)" THREAD R"(,"channel":[)" THREAD "]}"},
      {head + ",null," REPLY ",null,[],0]",
       "error: invalid length 8, expected 7 elements in sequence"},
      {head + ",null," REPLY ",null,null]", "error: invalid type: unit value, expected a sequence"},
      {"[]", "error: invalid length 0, expected struct DiscussionContext with 7 elements"},
  };
  testing::check_cases(cases, read_discussion_context, write_discussion_context_field);
}

TEST(AgentRequest, HopsTakesTheWholeUnsignedRange) {
  // The largest value accepted is 2^64 - 1, which must come back digit for digit. A negative
  // integer is an invalid value, while a fraction, a string or null is an invalid type. Null does
  // not stand for a missing hops, because the member is required.
  const Case cases[] = {
      {R"({"on_behalf_of":)" PERSON R"(,"hops":0})", R"({"on_behalf_of":)" PERSON R"(,"hops":0})"},
      {R"({"hops":18446744073709551615,"on_behalf_of":)" PERSON "}",
       R"({"on_behalf_of":)" PERSON R"(,"hops":18446744073709551615})"},
      {"[" PERSON ",2]", R"({"on_behalf_of":)" PERSON R"(,"hops":2})"},
      {R"({"on_behalf_of":)" PERSON R"(,"hops":-1})",
       "error: invalid value: integer `-1`, expected usize"},
      {R"({"on_behalf_of":)" PERSON R"(,"hops":1.5})",
       "error: invalid type: floating point `1.5`, expected usize"},
      {R"({"on_behalf_of":)" PERSON R"(,"hops":"1"})",
       R"(error: invalid type: string "1", expected usize)"},
      {R"({"on_behalf_of":)" PERSON R"(,"hops":null})",
       "error: invalid type: unit value, expected usize"},
      {R"({"on_behalf_of":)" PERSON "}", "error: missing field `hops`"},
      {"[" PERSON "]", "error: invalid length 1, expected struct AgentRequest with 2 elements"},
      {"[" PERSON ",1,2]", "error: invalid length 3, expected 2 elements in sequence"},
  };
  testing::check_cases(cases, read_agent_request, write_agent_request);
}

}  // namespace
}  // namespace tessild::records
