/*
 * Checks reply targets and the context messages, threads and attachments they build on, by reading
 * JSON and comparing the written form or the exact error. Each test hands a table to check_cases
 * with the type's reader and writer. The macros at the top supply ids, an author and a message as
 * ready JSON, nested in one another. Since the message is already in written form, it serves as
 * input and as expected text alike.
 */
#include "records/reply_target.hpp"

#include <string>

#include "records/snapshot_cases.hpp"

namespace tessild::records {
namespace {

using testing::Case;

// Unquoted literals, joined to their neighbours by the compiler. The quotes around an id come from
// the raw strings on either side.
#define U1 "67e55044-10b1-426f-9247-bb680e5fe0c8"
#define U2 "6f9619ff-8b86-d011-b42d-00c04fc964ff"
#define AUTHOR R"({"id":"u1","name":"Ada"})"
// Has no attachments member and an author without an email, because absent values are left out
// when written. Adding either as null or an empty list would break the rows that expect this text
// back.
#define MESSAGE \
  R"({"id":")" U2 R"(","author":)" AUTHOR R"(,"content":"hi","posted_at":"2024-05-01T12:00:00Z"})"

TEST(ReplyTarget, ReadsEachKindAndWritesKindFirst) {
  // What the first three rows must all give: kind first and no message member, whatever order or
  // form the input used.
  const std::string quote =
      R"({"kind":"quote","message_id":")" U1 R"(","thread_id":")" U2 R"(","preview":"p"})";
  // The kind may be a name or an index and may stand anywhere in the object: 1 reads as thread, 2
  // as none, and 3 is out of range. In the array form the tag is taken off before the elements are
  // counted, so `["quote",id,id]` has length 2 and `["thread"]` length 0. A quote expects 4
  // elements after its tag, but the last, the message, may be missing. The error for too few still
  // names all 4.
  const Case cases[] = {
      // A quote without its message: absent, null, or three elements.
      {R"({"preview":"p","thread_id":")" U2 R"(","message_id":")" U1 R"(","kind":"quote"})", quote},
      {R"({"kind":"quote","message_id":")" U1 R"(","thread_id":")" U2
       R"(","preview":"p","message":null})",
       quote},
      {R"(["quote",")" U1 R"(",")" U2 R"(","p"])", quote},
      {R"({"kind":"quote","message_id":")" U1 R"(","thread_id":")" U2
       R"(","preview":"","message":)" MESSAGE "}",
       R"({"kind":"quote","message_id":")" U1 R"(","thread_id":")" U2
       R"(","preview":"","message":)" MESSAGE "}"},
      {R"(["quote",")" U1 R"(",")" U2 R"(","p",)" MESSAGE "]",
       R"({"kind":"quote","message_id":")" U1 R"(","thread_id":")" U2
       R"(","preview":"p","message":)" MESSAGE "}"},
      {R"(["quote",")" U1 R"(",")" U2 R"("])",
       "error: invalid length 2, expected struct variant ReplyTarget::Quote with 4 elements"},
      {R"({"kind":"quote","message_id":")" U1 R"(","thread_id":")" U2 R"("})",
       "error: missing field `preview`"},
      // A bad quoted message fails the quote; it does not drop the message.
      {R"({"kind":"quote","message_id":")" U1 R"(","thread_id":")" U2
       R"(","preview":"p","message":{"id":")" U2 R"("}})",
       "error: missing field `author`"},
      {R"({"kind":"thread","root_id":")" U1 R"("})", R"({"kind":"thread","root_id":")" U1 R"("})"},
      {R"({"root_id":")" U1 R"(","kind":1})", R"({"kind":"thread","root_id":")" U1 R"("})"},
      {R"({"kind":"thread"})", "error: missing field `root_id`"},
      {R"(["thread"])",
       "error: invalid length 0, expected struct variant ReplyTarget::Thread with 1 element"},
      {R"({"kind":3})", "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"kind":"Quote"})",
       "error: unknown variant `Quote`, expected one of `quote`, `thread`, `none`"},
      {R"({"kind":null})", "error: invalid type: unit value, expected variant identifier"},
      // None takes whatever stands beside its tag, but no element after it.
      {R"({"message_id":"not a uuid","kind":"none","x":[1,{}]})", R"({"kind":"none"})"},
      {R"({"kind":2})", R"({"kind":"none"})"},
      {R"(["none"])", R"({"kind":"none"})"},
      {R"(["none",1])", "error: invalid length 1, expected 0 elements in sequence"},
      {R"({"kind":"none","kind":"none"})", "error: duplicate field `kind`"},
      {"{}", "error: missing field `kind`"},
      {R"("none")",
       R"(error: invalid type: string "none", expected internally tagged enum ReplyTarget)"},
  };
  testing::check_cases(cases, read_reply_target, write_reply_target);
}

TEST(ContextMessage, LeavesOutWhatIsAbsentAndRefusesNull) {
  // Left without its closing brace so that a row can append attachments or a second `content`.
  // Closed as it is, it equals MESSAGE.
  const std::string head = R"({"id":")" U2 R"(","author":)" AUTHOR
                           R"(,"content":"hi","posted_at":"2024-05-01T12:00:00Z")";
  // Absent and empty attachments are written the same way, as nothing, but null is refused. The
  // email and url do take null and then leave the member out. An empty entity type or id is a
  // value and is kept. In the array form four elements are enough, because the attachments come
  // last, while three fail with the full count of 5. A time at +02:00 is written in UTC, so 14:00
  // becomes 12:00Z, and a date with no time is an error.
  const Case cases[] = {
      {head + "}", MESSAGE},
      {head + R"(,"attachments":[]})", MESSAGE},
      {head + R"(,"attachments":null})", "error: invalid type: unit value, expected a sequence"},
      // No null is ever written for an email or a url.
      {R"({"id":")" U2 R"(","author":{"id":"u1","name":"Ada","email":null},"content":"hi",)"
       R"("posted_at":"2024-05-01T14:00:00+02:00","attachments":[)"
       R"({"entity_type":"task","entity_id":"T-7","url":null},)"
       R"({"url":"https://x.io/d","entity_id":"","entity_type":""}]})",
       head + R"(,"attachments":[{"entity_type":"task","entity_id":"T-7"},)"
              R"({"entity_type":"","entity_id":"","url":"https://x.io/d"}]})"},
      {R"({"id":")" U2 R"(","author":["u1","Ada","ada@x.io"],"content":"hi",)"
       R"("posted_at":"2024-05-01T12:00:00Z"})",
       R"({"id":")" U2 R"(","author":{"id":"u1","name":"Ada","email":"ada@x.io"},"content":"hi",)"
       R"("posted_at":"2024-05-01T12:00:00Z"})"},
      // Missing members are named in table order, not in the order absent.
      {R"({"id":")" U2 R"(","posted_at":"2024-05-01T12:00:00Z"})", "error: missing field `author`"},
      {head + R"(,"content":"again"})", "error: duplicate field `content`"},
      {R"({"id":")" U2
       R"(","author":{"id":"u1"},"content":"hi","posted_at":"2024-05-01T12:00:00Z"})",
       "error: missing field `name`"},
      {R"([")" U2 R"(",)" AUTHOR R"(,"hi","2024-05-01T12:00:00Z"])", MESSAGE},
      {R"([")" U2 R"(",)" AUTHOR R"(,"hi"])",
       "error: invalid length 3, expected struct ContextMessage with 5 elements"},
      {R"([")" U2 R"(",)" AUTHOR R"(,"hi","2024-05-01T12:00:00Z",[["a","b"]]])",
       head + R"(,"attachments":[{"entity_type":"a","entity_id":"b"}]})"},
      {head + R"(,"attachments":[["a"]]})",
       "error: invalid length 1, expected struct ContextAttachment with 3 elements"},
      {head + R"(,"attachments":[["a","b","c","d"]]})",
       "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"id":")" U2 R"(","author":)" AUTHOR R"(,"content":"hi","posted_at":"2024-05-01"})",
       "error: premature end of input"},
  };
  testing::check_cases(cases, read_context_message, write_context_message);
}

// None of the three members has a default: an empty list of messages must be written out as `[]`,
// and the flag must be a real boolean, not the text "false".
TEST(ContextThread, NeedsEveryMemberAndFailsWithAnyOfItsMessages) {
  // A valid attachment placed before the broken one, to show that the reader goes on checking past
  // the first element. Being a std::string and not a macro, it has to be joined with `+`.
  const std::string ok_attachment = R"({"entity_type":"doc","entity_id":"d1"})";
  // The flag is taken as given and not worked out from the list: one row has no messages and
  // false, another has two messages and true, and both come back unchanged. The same message may
  // appear twice in a thread, as nothing compares the ids.
  const Case cases[] = {
      {R"({"messages_omitted":false,"messages":[],"root_id":")" U1 R"("})",
       R"({"root_id":")" U1 R"(","messages":[],"messages_omitted":false})"},
      {R"([")" U1 R"(",[)" MESSAGE "," MESSAGE R"(],true])",
       R"({"root_id":")" U1 R"(","messages":[)" MESSAGE "," MESSAGE
       R"(],"messages_omitted":true})"},
      {R"([")" U1 R"(",[]])",
       "error: invalid length 2, expected struct ContextThread with 3 elements"},
      {R"({"root_id":")" U1 R"(","messages":[]})", "error: missing field `messages_omitted`"},
      {R"({"root_id":")" U1 R"(","messages":[],"messages_omitted":"false"})",
       R"(error: invalid type: string "false", expected a boolean)"},
      {R"({"root_id":")" U1 R"(","messages_omitted":true})", "error: missing field `messages`"},
      {R"({"root_id":")" U1 R"(","messages":null,"messages_omitted":true})",
       "error: invalid type: unit value, expected a sequence"},
      // The second attachment of the second message fails the whole thread.
      {R"({"root_id":")" U1 R"(","messages_omitted":false,"messages":[)" MESSAGE R"(,{"id":")" U2
       R"(","author":)" AUTHOR
       R"(,"content":"c","posted_at":"2024-05-01T12:00:00Z","attachments":[)" +
           ok_attachment + R"(,{"entity_type":"doc"}]}]})",
       "error: missing field `entity_id`"},
  };
  testing::check_cases(cases, read_context_thread, write_context_thread);
}

TEST(ContextAttachment, KeepsFreeTextAndLeavesOutNoUrl) {
  // By position the elements are type, id and url, and the url may be missing or null with the
  // same result. The id is text even when it looks like a number: `"12"` reads, the integer 12
  // does not. A url of `false` is an error and does not count as absent.
  const Case cases[] = {
      {R"(["pr","org/repo#12"])", R"({"entity_type":"pr","entity_id":"org/repo#12"})"},
      {R"(["pr","12",null])", R"({"entity_type":"pr","entity_id":"12"})"},
      {R"({"entity_id":"12","entity_type":"pr","url":"u"})",
       R"({"entity_type":"pr","entity_id":"12","url":"u"})"},
      {R"({"entity_id":"12"})", "error: missing field `entity_type`"},
      {R"({"entity_type":"pr","entity_id":12})",
       "error: invalid type: integer `12`, expected a string"},
      {R"({"entity_type":"pr","entity_id":"12","url":false})",
       "error: invalid type: boolean `false`, expected a string"},
  };
  testing::check_cases(cases, read_context_attachment, write_context_attachment);
}

}  // namespace
}  // namespace tessild::records
