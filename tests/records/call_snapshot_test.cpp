/*
 * Runs tables of JSON texts through the readers and writers of call snapshots and transcript
 * lines. Each row pairs an input with the form expected after writing, or with the expected error.
 * Together the rows fix which members may be absent, which ones the writer leaves out, and how the
 * object and array forms relate.
 */
#include "records/call_snapshot.hpp"

#include "records/snapshot_cases.hpp"

namespace tessild::records {
namespace {

using testing::Case;

// An empty participants list is written as [], whereas an absent title or channel is left out
// altogether. Reading is just as strict: participants may be empty but neither missing nor null,
// so a reader can tell an empty call from an incomplete record.
TEST(CallStartedSnapshot, RoundTripsAndAlwaysWritesParticipants) {
  // The first row shows what is normalised: an upper-case id and a urn:uuid id both become plain
  // lower-case ones, 09:30 at +01:00 becomes 08:30Z, and a participant given as an array is
  // written as an object. In array form the seven members go by position: id, title, channel_id,
  // channel_name, started_at, started_by, participants. The length in a "too short" error is the
  // position of the first required element not found, not the array's size. With only the id
  // given, positions 1 to 3 default and started_at at position 4 fails, hence "invalid length 4".
  const Case cases[] = {
      {R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","title":"Standup",)"
       R"("channel_id":"urn:uuid:0e5c2f8a-1b3d-4c5e-8f9a-0b1c2d3e4f50","channel_name":"eng",)"
       R"("started_at":"2026-02-03 09:30:00+01:00","started_by":{"id":"u1","name":"Ada"},)"
       R"("participants":[["u2","Bo","bo@x.io"]]})",
       R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","title":"Standup",)"
       R"("channel_id":"0e5c2f8a-1b3d-4c5e-8f9a-0b1c2d3e4f50","channel_name":"eng",)"
       R"("started_at":"2026-02-03T08:30:00Z","started_by":{"id":"u1","name":"Ada"},)"
       R"("participants":[{"id":"u2","name":"Bo","email":"bo@x.io"}]})"},
      {R"({"participants":[],"started_by":["u1","Ada"],"channel_id":null,)"
       R"("started_at":"2026-02-03T08:30:00Z","id":"6f9619ff8b86d011b42d00c04fc964ff"})",
       R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","started_at":"2026-02-03T08:30:00Z",)"
       R"("started_by":{"id":"u1","name":"Ada"},"participants":[]})"},
      {R"(["6f9619ff8b86d011b42d00c04fc964ff",null,null,null,"2026-02-03T08:30:00Z",)"
       R"(["u1","Ada"],[]])",
       R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","started_at":"2026-02-03T08:30:00Z",)"
       R"("started_by":{"id":"u1","name":"Ada"},"participants":[]})"},
      // Only the id: the optional members may be left off, `started_at` may not.
      {R"(["6f9619ff8b86d011b42d00c04fc964ff"])",
       "error: invalid length 4, expected struct CallStartedSnapshot with 7 elements"},
      {R"(["6f9619ff8b86d011b42d00c04fc964ff",null,null,null,"2026-02-03T08:30:00Z",)"
       R"(["u1","Ada"],[],1])",
       "error: invalid length 8, expected 7 elements in sequence"},
      {R"({"id":"6f9619ff8b86d011b42d00c04fc964ff","started_at":"2026-02-03T08:30:00Z",)"
       R"("participants":[]})",
       "error: missing field `started_by`"},
      {R"({"id":"6f9619ff8b86d011b42d00c04fc964ff","started_at":"2026-02-03T08:30:00Z",)"
       R"("started_by":["u1","Ada"]})",
       "error: missing field `participants`"},
      {R"({"id":"6f9619ff8b86d011b42d00c04fc964ff","started_at":"2026-02-03T08:30:00Z",)"
       R"("started_by":["u1","Ada"],"participants":null})",
       "error: invalid type: unit value, expected a sequence"},
      {R"({"id":"6f9619ff8b86d011b42d00c04fc964ff","channel_id":"eng",)"
       R"("started_at":"2026-02-03T08:30:00Z","started_by":["u1","Ada"],"participants":[]})",
       "error: UUID parsing failed: *"},
  };
  testing::check_cases(cases, read_call_started_snapshot, write_call_started_snapshot);
}

// The transcript differs from participants: given as [] or not at all, it is missing from the
// written form. transcript_omitted is independent of it and is required and written even when
// false, so leaving out the transcript never hides whether it was omitted.
TEST(CallSnapshot, RoundTripsAndLeavesOutAnEmptyTranscript) {
  // Positions in the array form run from id at 0 to transcript_omitted at 9, with ended_at at 5
  // and participants at 6. An array of seven elements gets past summary and transcript at 7 and 8,
  // which default, and fails at 9. Fractions of a second survive down to the nanosecond, as in
  // 09:00:00.000001234Z. Errors from nested records surface with their own text alone: a
  // participant without a name gives just "missing field `name`", with no hint of the list it
  // stood in.
  const Case cases[] = {
      {R"({"id":"6f9619ff8b86d011b42d00c04fc964ff","started_at":"2026-02-03T08:30:00Z",)"
       R"("ended_at":"2026-02-03T09:00:00.000001234Z","participants":[],)"
       R"("transcript_omitted":false})",
       R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","started_at":"2026-02-03T08:30:00Z",)"
       R"("ended_at":"2026-02-03T09:00:00.000001234Z","participants":[],)"
       R"("transcript_omitted":false})"},
      {R"({"transcript_omitted":true,"transcript":[],"summary":null,"participants":[],)"
       R"("ended_at":"2026-02-03T09:00:00Z","started_at":"2026-02-03T08:30:00Z",)"
       R"("id":"6f9619ff8b86d011b42d00c04fc964ff","unknown":{"a":[1]}})",
       R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","started_at":"2026-02-03T08:30:00Z",)"
       R"("ended_at":"2026-02-03T09:00:00Z","participants":[],"transcript_omitted":true})"},
      // Lines keep their order and stand after the summary.
      {R"({"id":"6f9619ff8b86d011b42d00c04fc964ff","title":"Sync","summary":"done",)"
       R"("started_at":"2026-02-03T08:30:00Z","ended_at":"2026-02-03T09:00:00Z",)"
       R"("participants":[["u1","Ada"]],"transcript_omitted":false,"transcript":[)"
       R"({"at":"2026-02-03T08:31:00Z","text":"hi","speaker":"Ada"},)"
       R"(["Bo","yo","2026-02-03T08:32:00+00:00"]]})",
       R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","title":"Sync",)"
       R"("started_at":"2026-02-03T08:30:00Z","ended_at":"2026-02-03T09:00:00Z",)"
       R"("participants":[{"id":"u1","name":"Ada"}],"summary":"done","transcript":[)"
       R"({"speaker":"Ada","text":"hi","at":"2026-02-03T08:31:00Z"},)"
       R"({"speaker":"Bo","text":"yo","at":"2026-02-03T08:32:00Z"}],"transcript_omitted":false})"},
      {R"(["6f9619ff8b86d011b42d00c04fc964ff",null,null,null,"2026-02-03T08:30:00Z",)"
       R"("2026-02-03T09:00:00Z",[],null,[],false])",
       R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","started_at":"2026-02-03T08:30:00Z",)"
       R"("ended_at":"2026-02-03T09:00:00Z","participants":[],"transcript_omitted":false})"},
      // Seven elements: summary and transcript default, transcript_omitted may not.
      {R"(["6f9619ff8b86d011b42d00c04fc964ff",null,null,null,"2026-02-03T08:30:00Z",)"
       R"("2026-02-03T09:00:00Z",[]])",
       "error: invalid length 9, expected struct CallSnapshot with 10 elements"},
      {R"(["6f9619ff8b86d011b42d00c04fc964ff"])",
       "error: invalid length 4, expected struct CallSnapshot with 10 elements"},
      {R"({"id":"6f9619ff8b86d011b42d00c04fc964ff","started_at":"2026-02-03T08:30:00Z",)"
       R"("ended_at":"2026-02-03T09:00:00Z","participants":[]})",
       "error: missing field `transcript_omitted`"},
      {R"({"id":"6f9619ff8b86d011b42d00c04fc964ff","started_at":"2026-02-03T08:30:00Z",)"
       R"("ended_at":"2026-02-03T09:00:00Z","transcript_omitted":false})",
       "error: missing field `participants`"},
      {R"({"id":"6f9619ff8b86d011b42d00c04fc964ff","started_at":"2026-02-03T08:30:00Z",)"
       R"("ended_at":"2026-02-03T09:00:00Z","participants":[],"transcript_omitted":"false"})",
       R"(error: invalid type: string "false", expected a boolean)"},
      {R"({"id":"6f9619ff8b86d011b42d00c04fc964ff","started_at":"2026-02-03T08:30:00Z",)"
       R"("ended_at":"2026-02-03T09:00:00Z","participants":[{"id":"u1"}],)"
       R"("transcript_omitted":false})",
       "error: missing field `name`"},
      {R"({"id":"6f9619ff8b86d011b42d00c04fc964ff","started_at":"2026-02-03T08:30:00Z",)"
       R"("ended_at":"2026-02-03T09:00:00Z","participants":[],"transcript_omitted":false,)"
       R"("transcript":[{"speaker":"Ada","text":"hi"}]})",
       "error: missing field `at`"},
      {R"({"id":"6f9619ff8b86d011b42d00c04fc964ff","started_at":"soon",)"
       R"("ended_at":"2026-02-03T09:00:00Z","participants":[],"transcript_omitted":false})",
       "error: input contains invalid characters"},
  };
  // The reader and writer have to belong to the same record, since a successful row needs both to
  // reach its expected text.
  testing::check_cases(cases, read_call_snapshot, write_call_snapshot);
}

// None of the three members has a default, so here the length in a "too short" error equals the
// number of elements given, 2 for ["Ada","hi"].
TEST(TranscriptLine, NeedsAllThreeMembers) {
  // Array elements go by position as speaker, text, at, which is also the written order. A surplus
  // element is an error even when it is null, and a repeated member is refused even when both
  // values are equal.
  const Case cases[] = {
      {R"({"text":"hi","at":"2026-02-03T08:31:00Z","speaker":"Ada"})",
       R"({"speaker":"Ada","text":"hi","at":"2026-02-03T08:31:00Z"})"},
      {R"({"speaker":"Ada","at":"2026-02-03T08:31:00Z"})", "error: missing field `text`"},
      {R"(["Ada","hi","2026-02-03T08:31:00Z",null])",
       "error: invalid length 4, expected 3 elements in sequence"},
      {R"(["Ada","hi"])",
       "error: invalid length 2, expected struct TranscriptLine with 3 elements"},
      {R"({"speaker":"Ada","text":"hi","at":"2026-02-03T08:31:00Z","text":"hi"})",
       "error: duplicate field `text`"},
  };
  testing::check_cases(cases, read_transcript_line, write_transcript_line);
}

}  // namespace
}  // namespace tessild::records
