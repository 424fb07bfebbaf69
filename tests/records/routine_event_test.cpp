/*
 * Checks the JSON form of RoutineEvent, an object whose "event" member picks one of sixteen
 * variants and whose other members are that variant's payload. The tables go to check_cases, which
 * parses an input, passes it to read_routine_event and compares the output of write_routine_event,
 * or the reader's error, with the expected text. A written form is read a second time and must
 * give an equal record. Fixtures such as TASK and DISCUSSION are string literals joined to their
 * neighbours at compile time, so input and expected text carry the same payload.
 */
#include "records/routine_event.hpp"

#include <string>

#include "records/snapshot_cases.hpp"
#include "records/trigger_fixtures.hpp"

namespace tessild::records {
namespace {

using testing::Case;

// The tail of the unknown-variant error, kept as a macro so that it joins the literal before it.
// The order matters as well as the spelling: counted from 0 it gives the integer tags, with
// task_created at 3, task_status_changed at 4 and github at 15. A new variant changes this text
// and the bound of 16 in the index error.
#define SIXTEEN_EVENTS                                                                   \
  "one of `document_created`, `document_updated`, `document_deleted`, `task_created`, "  \
  "`task_status_changed`, `task_priority_changed`, `task_property_changed`, "            \
  "`email_received`, `channel_created`, `channel_message_posted`, `channel_mentioned`, " \
  "`channel_message_patched`, `channel_message_attachment_created`, `call_started`, "    \
  "`call_ended`, `github`"

// Several inputs put the tag last or between other members, as in the first row, so the reader
// must find it wherever it stands before it can tell which payload to read. The writer then puts
// "event" first and the members in a fixed order.
TEST(RoutineEvent, EveryVariantWritesEventFirstAndReadsBack) {
  // Null and absent come to the same thing for optional members: "pull_request":null and
  // "name":null are both left out when written. An empty string is a value and stays, as
  // entity_type shows. An unknown member, here "x":1, is dropped. The id of channel_created is a
  // UUID, so its braces go, unlike the id of document_deleted.
  const Case cases[] = {
      {R"({"document":)" DOCUMENT R"(,"event":"document_created"})",
       R"({"event":"document_created","document":)" DOCUMENT "}"},
      {R"({"event":"document_updated","document":)" DOCUMENT "}",
       R"({"event":"document_updated","document":)" DOCUMENT "}"},
      // Free text, not normalised as a UUID would be.
      {R"({"event":"document_deleted","name":"Spec","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})",
       R"({"event":"document_deleted","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Spec"})"},
      {R"({"event":"task_created","task":)" TASK "}",
       R"({"event":"task_created","task":)" TASK "}"},
      {R"({"pull_request":)" PULL_REQUEST R"(,"event":"task_status_changed","task":)" TASK "}",
       R"({"event":"task_status_changed","task":)" TASK R"(,"pull_request":)" PULL_REQUEST "}"},
      {R"({"event":"task_status_changed","task":)" TASK R"(,"pull_request":null})",
       R"({"event":"task_status_changed","task":)" TASK "}"},
      {R"({"event":"task_priority_changed","task":)" TASK "}",
       R"({"event":"task_priority_changed","task":)" TASK "}"},
      {R"({"event":"task_property_changed","task":)" TASK "}",
       R"({"event":"task_property_changed","task":)" TASK "}"},
      {R"({"event":"email_received","email":)" EMAIL "}",
       R"({"event":"email_received","email":)" EMAIL "}"},
      {R"({"event":"channel_created","id":"{)" U1 R"(}","name":null})",
       R"({"event":"channel_created","id":")" U1 R"("})"},
      {R"({"event":"channel_created","id":")" U1 R"(","name":"eng"})",
       R"({"event":"channel_created","id":")" U1 R"(","name":"eng"})"},
      {R"({"event":"channel_message_posted","x":1,"discussion":)" DISCUSSION "}",
       R"({"event":"channel_message_posted","discussion":)" DISCUSSION "}"},
      {R"({"event":"channel_mentioned","discussion":)" DISCUSSION "}",
       R"({"event":"channel_mentioned","discussion":)" DISCUSSION "}"},
      {R"({"event":"channel_message_patched","discussion":)" DISCUSSION "}",
       R"({"event":"channel_message_patched","discussion":)" DISCUSSION "}"},
      {R"({"entity_id":")" U1 R"(","entity_type":"","event":"channel_message_attachment_created",)"
       R"("discussion":)" DISCUSSION "}",
       R"({"event":"channel_message_attachment_created","discussion":)" DISCUSSION
       R"(,"entity_type":"","entity_id":")" U1 R"("})"},
      {R"({"event":"call_started","call":)" CALL_STARTED "}",
       R"({"event":"call_started","call":)" CALL_STARTED "}"},
      {R"({"event":"call_ended","call":)" CALL "}", R"({"event":"call_ended","call":)" CALL "}"},
      {R"({"event":"github","delivery":)" DELIVERY "}",
       R"({"event":"github","delivery":)" DELIVERY "}"},
  };
  // Both function pointers must agree on the record type, because check_cases deduces its T from
  // the reader and the writer together.
  testing::check_cases(cases, read_routine_event, write_routine_event);
}

// An integer tag is taken as an index and written back as the name, so 4 comes out as
// "task_status_changed". Names must match exactly: a capital letter or a hyphen in place of the
// underscore makes an unknown variant.
TEST(RoutineEvent, TagIsOneOfSixteenNamesOrAnIndex) {
  // The bad numbers fail in two ways. 16 is a possible index that is out of range and so an
  // invalid value, while -1 and 4.0 are no index at all and so an invalid type, even though 4.0
  // equals a valid index.
  const Case cases[] = {
      {R"({"event":4,"task":)" TASK "}", R"({"event":"task_status_changed","task":)" TASK "}"},
      {R"({"event":15,"delivery":)" DELIVERY "}", R"({"event":"github","delivery":)" DELIVERY "}"},
      {R"({"event":16,"task":)" TASK "}",
       "error: invalid value: integer `16`, expected variant index 0 <= i < 16"},
      {R"({"event":-1,"task":)" TASK "}",
       "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"event":4.0,"task":)" TASK "}",
       "error: invalid type: floating point `4.0`, expected variant identifier"},
      {R"({"event":"Task_created","task":)" TASK "}",
       "error: unknown variant `Task_created`, expected " SIXTEEN_EVENTS},
      {R"({"event":"task-created","task":)" TASK "}",
       "error: unknown variant `task-created`, expected " SIXTEEN_EVENTS},
      {R"({"task":)" TASK "}", "error: missing field `event`"},
      {R"({"event":"github","event":"github","delivery":)" DELIVERY "}",
       "error: duplicate field `event`"},
      {"7", "error: invalid type: integer `7`, expected internally tagged enum RoutineEvent"},
  };
  testing::check_cases(cases, read_routine_event, write_routine_event);
}

// A required member that is absent is named in the error, and the first one in payload order wins:
// document_deleted without id and name reports id, and reports name once id is there.
TEST(RoutineEvent, PayloadsNeedTheirMembers) {
  // Member names are case-sensitive. "Task" is skipped as unknown, so the error is the missing
  // "task" and says nothing of the misspelt one. A repeated payload member is an error even when
  // both copies are equal, so neither the first nor the last silently wins.
  const Case cases[] = {
      {R"({"event":"task_created","Task":)" TASK "}", "error: missing field `task`"},
      {R"({"event":"document_deleted"})", "error: missing field `id`"},
      {R"({"event":"document_deleted","id":"d"})", "error: missing field `name`"},
      {R"({"event":"channel_created","name":"eng"})", "error: missing field `id`"},
      {R"({"event":"channel_created","id":"eng"})", "error: UUID parsing failed: *"},
      {R"({"event":"channel_message_attachment_created","discussion":)" DISCUSSION "}",
       "error: missing field `entity_type`"},
      {R"({"event":"channel_message_attachment_created","entity_type":"t","discussion":)" DISCUSSION
       "}",
       "error: missing field `entity_id`"},
      {R"({"event":"channel_message_posted","discussion":)" DISCUSSION
       R"(,"discussion":)" DISCUSSION "}",
       "error: duplicate field `discussion`"},
      {R"({"event":"github","delivery":)" DELIVERY R"(,"delivery":)" DELIVERY "}",
       "error: duplicate field `delivery`"},
      // The embedded record's error, unchanged.
      {R"({"event":"channel_mentioned","discussion":{"surface":)" SURFACE
       R"(,"prompt_message_id":")" U2 R"(","sender":)" PERSON "}}",
       "error: missing field `reply_target`"},
      {R"({"event":"call_ended","call":)" CALL_STARTED "}", "error: missing field `ended_at`"},
      {R"({"event":"email_received","email":{}})", "error: missing field `thread_id`"},
  };
  testing::check_cases(cases, read_routine_event, write_routine_event);
}

// In the array form the tag comes first and the payload follows by position; lengths in errors
// count the payload alone. Too few elements name the variant and its full size, too many give the
// plain "elements in sequence" message.
TEST(RoutineEvent, ArrayFormsHaveTheirLengths) {
  // A trailing optional element may be left off: channel_created reads with its id alone, although
  // the error for an empty payload still asks for 2 elements. An excess is counted to the end, so
  // four elements after that tag report length 4, not 3. The embedded discussion may be an array
  // too; null in its fourth place gives the same record as the object form. An empty array has no
  // tag, which is reported as the missing field "event" and not as a length.
  const Case cases[] = {
      {R"(["task_status_changed",)" TASK "]", R"({"event":"task_status_changed","task":)" TASK "}"},
      {R"(["task_created"])",
       "error: invalid length 0, expected struct variant RoutineEvent::TaskCreated with 1 element"},
      {R"(["document_deleted","d"])",
       "error: invalid length 1, expected struct variant RoutineEvent::DocumentDeleted with 2 "
       "elements"},
      {R"(["github",)" DELIVERY "," DELIVERY "]",
       "error: invalid length 2, expected 1 element in sequence"},
      {R"(["task_status_changed",)" TASK "," PULL_REQUEST ",null]",
       "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["channel_created",")" U1 R"("])", R"({"event":"channel_created","id":")" U1 R"("})"},
      {R"(["channel_created"])",
       "error: invalid length 0, expected struct variant RoutineEvent::ChannelCreated with 2 "
       "elements"},
      {R"(["channel_created",")" U1 R"(","a","b","c"])",
       "error: invalid length 4, expected 2 elements in sequence"},
      {R"(["channel_message_posted"])",
       "error: invalid length 0, expected struct variant RoutineEvent::ChannelMessagePosted with 1 "
       "element"},
      {R"(["channel_message_patched",)" DISCUSSION ",1]",
       "error: invalid length 2, expected 1 element in sequence"},
      {R"(["channel_message_attachment_created",)" DISCUSSION R"(,"doc"])",
       "error: invalid length 2, expected struct variant "
       "RoutineEvent::ChannelMessageAttachmentCreated with 3 elements"},
      {R"(["channel_message_attachment_created",)" DISCUSSION R"(,"doc","d",0])",
       "error: invalid length 4, expected 3 elements in sequence"},
      {R"(["channel_mentioned",[)" SURFACE R"(,")" U2 R"(",)" PERSON ",null," REPLY "]]",
       R"({"event":"channel_mentioned","discussion":)" DISCUSSION "}"},
      {"[]", "error: missing field `event`"},
  };
  testing::check_cases(cases, read_routine_event, write_routine_event);
}

}  // namespace
}  // namespace tessild::records
