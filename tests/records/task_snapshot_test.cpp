/*
 * Checks the JSON forms of TaskSnapshot and of the ProjectRef it embeds. Neither has a tag: a
 * record is an object with named members or an array with the same members by position.
 * check_cases reads an input, writes the result and reads that again, comparing the written text
 * or the error with the expected one.
 */
#include "records/task_snapshot.hpp"

#include "records/snapshot_cases.hpp"

namespace tessild::records {
namespace {

using testing::Case;

// The first three members, id, title and markdown, are required but may be empty text. The other
// five are optional, and unset ones are not written, so the shortest output has three members.
TEST(TaskSnapshot, RoundTripsAndLeavesOutWhatIsUnset) {
  // Null unsets status, priority, due and project, but not assignees, whose unset form is []. The
  // array form may stop anywhere after the third element, so ["1","t","m"] and
  // ["1","t","m",null,null] give the same record, while two elements are too few and nine exceed
  // the eight places. Nested records may be arrays as well, as [["u1","Ada"]] shows for assignees.
  // Errors inside a nested record come up without its path: the missing "name" may be an
  // assignee's or the project's.
  const Case cases[] = {
      // Every member; the offset of `due` is applied and the instant written in UTC.
      {R"({"id":"T-7","title":"Fix","markdown":"# x","status":"open","priority":"high",)"
       R"("due":"2026-03-01T10:00:00+02:00","assignees":[{"id":"u1","name":"Ada"}],)"
       R"("project":{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Core"}})",
       R"({"id":"T-7","title":"Fix","markdown":"# x","status":"open","priority":"high",)"
       R"("due":"2026-03-01T08:00:00Z","assignees":[{"id":"u1","name":"Ada"}],)"
       R"("project":{"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"Core"}})"},
      // Order of the input does not matter.
      {R"({"project":{"name":"Core","id":"6f9619ff8b86d011b42d00c04fc964ff"},"markdown":"",)"
       R"("title":"t","id":"1"})",
       R"({"id":"1","title":"t","markdown":"",)"
       R"("project":{"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"Core"}})"},
      {R"({"id":"1","title":"t","markdown":"m"})", R"({"id":"1","title":"t","markdown":"m"})"},
      {R"({"id":"1","title":"t","markdown":"m","status":null,"due":null,"assignees":[],)"
       R"("project":null})",
       R"({"id":"1","title":"t","markdown":"m"})"},
      {R"(["1","t","m"])", R"({"id":"1","title":"t","markdown":"m"})"},
      {R"(["1","t","m",null,null])", R"({"id":"1","title":"t","markdown":"m"})"},
      {R"(["1","t","m","open",null,"2026-01-01T00:00:00.5Z",[["u1","Ada"]]])",
       R"({"id":"1","title":"t","markdown":"m","status":"open",)"
       R"("due":"2026-01-01T00:00:00.500Z","assignees":[{"id":"u1","name":"Ada"}]})"},
      {R"(["1","t"])", "error: invalid length 2, expected struct TaskSnapshot with 8 elements"},
      {R"(["1","t","m",null,null,null,[],null,0])",
       "error: invalid length 9, expected 8 elements in sequence"},
      {R"({"markdown":"m"})", "error: missing field `id`"},
      {R"({"id":"1","markdown":"m"})", "error: missing field `title`"},
      {R"({"id":"1","title":"t","markdown":"m","status":"a","status":"a"})",
       "error: duplicate field `status`"},
      {R"({"id":"1","title":2,"markdown":"m"})",
       "error: invalid type: integer `2`, expected a string"},
      {R"({"id":"1","title":"t","markdown":"m","due":"tomorrow"})",
       "error: input contains invalid characters"},
      {R"({"id":"1","title":"t","markdown":"m","assignees":null})",
       "error: invalid type: unit value, expected a sequence"},
      {R"({"id":"1","title":"t","markdown":"m","assignees":{}})",
       "error: invalid type: map, expected a sequence"},
      {R"({"id":"1","title":"t","markdown":"m","assignees":[{"id":"u1"}]})",
       "error: missing field `name`"},
      {R"({"id":"1","title":"t","markdown":"m","project":{"id":"6f9619ff8b86d011b42d00c04fc964ff"}})",
       "error: missing field `name`"},
      {R"({"id":"1","title":"t","markdown":"m","project":{"id":"nope","name":"n"}})",
       "error: UUID parsing failed: *"},
      {R"({"id":"1","title":"t","markdown":"m","project":"Core"})",
       R"(error: invalid type: string "Core", expected struct ProjectRef)"},
      {"[]", "error: invalid length 0, expected struct TaskSnapshot with 8 elements"},
      {"true", "error: invalid type: boolean `true`, expected struct TaskSnapshot"},
  };
  // The result is compared as text, so a fraction's digits count: an input of .5 seconds must be
  // written as .500.
  testing::check_cases(cases, read_task_snapshot, write_task_snapshot);
}

// With no optional member, the array form takes exactly two elements. The id accepts braces,
// capitals and missing hyphens, and is written in lower case with hyphens.
TEST(ProjectRef, NeedsBothMembers) {
  // A number as id fails on its type before any UUID parsing, hence the different message from the
  // one for "nope" above.
  const Case cases[] = {
      {R"(["{6F9619FF-8B86-D011-B42D-00C04FC964FF}","Core"])",
       R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"Core"})"},
      {R"(["6f9619ff8b86d011b42d00c04fc964ff"])",
       "error: invalid length 1, expected struct ProjectRef with 2 elements"},
      {R"(["6f9619ff8b86d011b42d00c04fc964ff","a","b"])",
       "error: invalid length 3, expected 2 elements in sequence"},
      {R"({"id":7,"name":"Core"})",
       "error: invalid type: integer `7`, expected a formatted UUID string"},
  };
  testing::check_cases(cases, read_project_ref, write_project_ref);
}

}  // namespace
}  // namespace tessild::records
