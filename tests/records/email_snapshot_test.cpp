/*
 * Checks that an email snapshot, whose six members are all required, survives reading and writing
 * in object and array form. The table goes through check_cases with the snapshot's reader and
 * writer. Successful rows show the normal form of the thread id and the time, and the other rows
 * show which error a bad or missing member gives.
 */
#include "records/email_snapshot.hpp"

#include "records/snapshot_cases.hpp"

namespace tessild::records {
namespace {

using testing::Case;

TEST(EmailSnapshot, WritesEveryMemberAndRecipientsEvenWhenEmpty) {
  // Times are converted to UTC: 23:30 at offset -01:30 is 01:00 on the next day, so the date moves
  // from April 1 to April 2. An empty recipient list is valid and is written as [], while a
  // missing or null one is an error. One recipient that is not a string fails the whole record.
  // When subject and body are both missing, subject is named. A time that stops after the minutes
  // is reported as a premature end of input.
  const Case cases[] = {
      {R"({"body":"b","to":[],"from":"","subject":"s","thread_id":)"
       R"("6F9619FF8B86D011B42D00C04FC964FF","received_at":"2026-04-01T23:30:00-01:30"})",
       R"({"thread_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","subject":"s","from":"",)"
       R"("to":[],"received_at":"2026-04-02T01:00:00Z","body":"b"})"},
      // Recipients are free text, repeats and order kept.
      {R"(["6f9619ff8b86d011b42d00c04fc964ff","s","Ada <ada@x.io>",)"
       R"(["not an address","b@x.io","b@x.io"],"2026-04-01T10:00:00Z","b"])",
       R"({"thread_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","subject":"s",)"
       R"("from":"Ada <ada@x.io>","to":["not an address","b@x.io","b@x.io"],)"
       R"("received_at":"2026-04-01T10:00:00Z","body":"b"})"},
      {R"(["6f9619ff8b86d011b42d00c04fc964ff","s","f",[],"2026-04-01T10:00:00Z"])",
       "error: invalid length 5, expected struct EmailSnapshot with 6 elements"},
      {R"(["6f9619ff8b86d011b42d00c04fc964ff","s","f",[],"2026-04-01T10:00:00Z","b",1])",
       "error: invalid length 7, expected 6 elements in sequence"},
      {R"({"thread_id":"6f9619ff8b86d011b42d00c04fc964ff","subject":"s","from":"f",)"
       R"("received_at":"2026-04-01T10:00:00Z","body":"b"})",
       "error: missing field `to`"},
      {R"({"thread_id":"6f9619ff8b86d011b42d00c04fc964ff","from":"f","to":[],)"
       R"("received_at":"2026-04-01T10:00:00Z"})",
       "error: missing field `subject`"},
      {R"({"thread_id":"6f9619ff8b86d011b42d00c04fc964ff","subject":"s","from":"f",)"
       R"("to":null,"received_at":"2026-04-01T10:00:00Z","body":"b"})",
       "error: invalid type: unit value, expected a sequence"},
      {R"({"thread_id":"6f9619ff8b86d011b42d00c04fc964ff","subject":"s","from":"f",)"
       R"("to":["a",3],"received_at":"2026-04-01T10:00:00Z","body":"b"})",
       "error: invalid type: integer `3`, expected a string"},
      {R"({"thread_id":"T-1","subject":"s","from":"f","to":[],)"
       R"("received_at":"2026-04-01T10:00:00Z","body":"b"})",
       "error: UUID parsing failed: *"},
      {R"({"thread_id":1,"subject":"s","from":"f","to":[],)"
       R"("received_at":"2026-04-01T10:00:00Z","body":"b"})",
       "error: invalid type: integer `1`, expected a formatted UUID string"},
      {R"({"thread_id":"6f9619ff8b86d011b42d00c04fc964ff","subject":"s","from":"f","to":[],)"
       R"("received_at":"2026-04-01T10:00","body":"b"})",
       "error: premature end of input"},
  };
  testing::check_cases(cases, read_email_snapshot, write_email_snapshot);
}

}  // namespace
}  // namespace tessild::records
