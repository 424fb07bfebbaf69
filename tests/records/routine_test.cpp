/*
 * Checks the JSON forms of RoutineFiring and RoutineTrigger, both objects that carry their variant
 * in a "type" member. For either type one test covers the object form and one the array form, and
 * check_cases runs the tables through the matching reader and writer. A good input must come out
 * in normal form, with the tag first and unset optional members gone, and that output must read
 * back as an equal record. A bad input must give the exact error text, in which the nested
 * record's own message comes through as it is.
 */
#include "records/routine.hpp"

#include <string>

#include "records/snapshot_cases.hpp"
#include "records/trigger_fixtures.hpp"

namespace tessild::records {
namespace {

using testing::Case;

// A whole event in normal form, for use as the nested member of a firing. Being already normal, it
// can stand in both the input and the expected text.
#define TASK_EVENT R"({"event":"task_created","task":)" TASK "}"

// A firing accepts its tag by name or by index, so 2 is written back as "event". The time is
// normalised: 14:00 at offset +02:00 is written as the UTC instant in TS. The schedule is kept as
// text, and the stray member "scheduled":true is dropped.
TEST(RoutineFiring, EveryVariantWritesTypeFirstAndReadsBack) {
  // An empty conditions list is left out when written, and an absent one reads as empty, which is
  // why the written form reads back equal. Null is no substitute for the list and fails. With
  // several members missing the first in order is reported: scheduled_for before schedule.
  const Case cases[] = {
      {R"({"schedule":"0 9 * * *","scheduled_for":"2024-05-01T14:00:00+02:00","type":"scheduled",)"
       R"("scheduled":true})",
       R"({"type":"scheduled","scheduled_for":")" TS R"(","schedule":"0 9 * * *"})"},
      {R"({"type":"manual","requested_at":")" TS R"("})",
       R"({"type":"manual","requested_at":")" TS R"("})"},
      // The firing's member and the event's tag share the name "event".
      {R"({"type":"event","event":)" TASK_EVENT R"(,"conditions":["a",""]})",
       R"({"type":"event","event":)" TASK_EVENT R"(,"conditions":["a",""]})"},
      {R"({"type":"event","event":)" TASK_EVENT R"(,"conditions":[]})",
       R"({"type":"event","event":)" TASK_EVENT "}"},
      {R"({"type":2,"event":)" TASK_EVENT "}", R"({"type":"event","event":)" TASK_EVENT "}"},
      {R"({"type":"event","event":)" TASK_EVENT R"(,"conditions":null})",
       "error: invalid type: unit value, expected a sequence"},
      {R"({"type":"event","event":"task_created"})",
       R"(error: invalid type: string "task_created", expected internally tagged enum RoutineEvent)"},
      {R"({"type":"manual"})", "error: missing field `requested_at`"},
      {R"({"type":"scheduled"})", "error: missing field `scheduled_for`"},
      {R"({"type":"scheduled","scheduled_for":")" TS R"("})", "error: missing field `schedule`"},
      {R"({"type":"Manual","requested_at":")" TS R"("})",
       "error: unknown variant `Manual`, expected one of `scheduled`, `manual`, `event`"},
      {R"({"type":3})", "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"type":true})", "error: invalid type: boolean `true`, expected variant identifier"},
      {"null", "error: invalid type: unit value, expected internally tagged enum RoutineFiring"},
  };
  // The nested event is read and written within the firing, so a change to the event's normal form
  // shows up in this table too.
  testing::check_cases(cases, read_routine_firing, write_routine_firing);
}

// The event firing needs its event but may drop the conditions after it, so one or two elements
// both read. The scheduled and manual variants have no optional members and take exactly 2 and 1
// elements.
TEST(RoutineFiring, ArrayFormsHaveTheirLengths) {
  // The size in a too-short error counts the optional members: ["event"] asks for 2 elements
  // although 1 would do.
  const Case cases[] = {
      {R"(["event",)" TASK_EVENT "]", R"({"type":"event","event":)" TASK_EVENT "}"},
      {R"(["event",)" TASK_EVENT R"(,["c"]])",
       R"({"type":"event","event":)" TASK_EVENT R"(,"conditions":["c"]})"},
      {R"(["event"])",
       "error: invalid length 0, expected struct variant RoutineFiring::Event with 2 elements"},
      {R"(["event",)" TASK_EVENT ",[],1]",
       "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["scheduled",")" TS R"("])",
       "error: invalid length 1, expected struct variant RoutineFiring::Scheduled with 2 elements"},
      {R"(["scheduled",")" TS R"(","s","t"])",
       "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["manual"])",
       "error: invalid length 0, expected struct variant RoutineFiring::Manual with 1 element"},
      {R"(["manual",")" TS R"(",")" TS R"("])",
       "error: invalid length 2, expected 1 element in sequence"},
  };
  testing::check_cases(cases, read_routine_firing, write_routine_firing);
}

// Triggers keep much of their content unchecked: "whenever" passes as a cron and "not a zone" as a
// timezone. Times and UUIDs are parsed, so "2024-05-01 14:00:00.5+02:00", with a space for the T,
// is written as 12:00:00.500Z, and an entity id without hyphens gets them back.
TEST(RoutineTrigger, EveryVariantWritesTypeFirstAndLeavesOutWhatIsUnset) {
  // A std::string and not a macro, so the rows that use it join their parts with + instead of by
  // adjacent literals. It is in normal form and therefore serves as input and as output.
  const std::string watch = R"({"events":["push"],"include_bots":false})";
  // Three kinds of member behave differently here. The events list is required and written even
  // when empty. The lists entity_ids and payload_match may be absent and are left out when empty,
  // but null is an error. The single values github and condition accept null as unset.
  const Case cases[] = {
      {R"({"timezone":"not a zone","cron":"whenever","type":"schedule"})",
       R"({"type":"schedule","cron":"whenever","timezone":"not a zone"})"},
      {R"({"type":"once","at":"2024-05-01 14:00:00.5+02:00"})",
       R"({"type":"once","at":"2024-05-01T12:00:00.500Z"})"},
      {R"({"type":"events","events":["task_created"]})",
       R"({"type":"events","events":["task_created"]})"},
      {R"({"type":"events","events":[],"entity_ids":[],"github":null,"payload_match":[],)"
       R"("condition":null})",
       R"({"type":"events","events":[]})"},
      {R"({"condition":"x > 1","payload_match":["a"],"github":)" + watch +
           R"(,"entity_ids":["6F9619FF8B86D011B42D00C04FC964FF"],"events":["github"],"type":2})",
       R"({"type":"events","events":["github"],"entity_ids":[")" U2 R"("],"github":)" + watch +
           R"(,"payload_match":["a"],"condition":"x > 1"})"},
      // Null counts as given: a second one after it is a duplicate.
      {R"({"type":"events","events":[],"github":null,"github":)" + watch + "}",
       "error: duplicate field `github`"},
      {R"({"type":"events","events":[],"condition":null,"condition":"c"})",
       "error: duplicate field `condition`"},
      {R"({"type":"events","entity_ids":[]})", "error: missing field `events`"},
      {R"({"type":"events","events":null})",
       "error: invalid type: unit value, expected a sequence"},
      {R"({"type":"events","events":[],"entity_ids":null})",
       "error: invalid type: unit value, expected a sequence"},
      {R"({"type":"events","events":[],"payload_match":null})",
       "error: invalid type: unit value, expected a sequence"},
      {R"({"type":"events","events":[],"entity_ids":["e1"]})", "error: UUID parsing failed: *"},
      {R"({"type":"events","events":[],"github":{"events":[]}})",
       "error: missing field `include_bots`"},
      {R"({"type":"schedule","cron":"c"})", "error: missing field `timezone`"},
      {R"({"type":"schedule"})", "error: missing field `cron`"},
      {R"({"type":"once"})", "error: missing field `at`"},
      {R"({"type":"Once","at":")" TS R"("})",
       "error: unknown variant `Once`, expected one of `schedule`, `once`, `events`"},
      {R"({"type":3})", "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"cron":"c","timezone":"z"})", "error: missing field `type`"},
      {R"("schedule")",
       R"(error: invalid type: string "schedule", expected internally tagged enum RoutineTrigger)"},
  };
  // The rows are compared as whole strings, so the member order in the expected text is part of
  // what is checked, not just the values.
  testing::check_cases(cases, read_routine_trigger, write_routine_trigger);
}

// Of the five members of an events trigger only the first is required. ["events",["a"]] therefore
// reads, and "a" also shows that event names are not checked against the known ones.
TEST(RoutineTrigger, ArrayFormsHaveTheirLengths) {
  // Position decides the meaning, so null holds the place of an unset github when later members
  // follow: in the second row "p" and "c" still land in payload_match and condition. The lists in
  // front of it need [] for that, since null is refused there.
  const Case cases[] = {
      {R"(["events",["a"]])", R"({"type":"events","events":["a"]})"},
      {R"(["events",[],[")" U1 R"("],null,["p"],"c"])",
       R"({"type":"events","events":[],"entity_ids":[")" U1 R"("],"payload_match":["p"],)"
       R"("condition":"c"})"},
      {R"(["events"])",
       "error: invalid length 0, expected struct variant RoutineTrigger::Events with 5 elements"},
      {R"(["events",[],[],null,[],null,0])",
       "error: invalid length 6, expected 5 elements in sequence"},
      {R"(["once"])",
       "error: invalid length 0, expected struct variant RoutineTrigger::Once with 1 element"},
      {R"(["once",")" TS R"(",1])", "error: invalid length 2, expected 1 element in sequence"},
      {R"(["schedule","c"])",
       "error: invalid length 1, expected struct variant RoutineTrigger::Schedule with 2 "
       "elements"},
      {R"(["schedule","a","b","c"])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["schedule","a","b"])", R"({"type":"schedule","cron":"a","timezone":"b"})"},
  };
  testing::check_cases(cases, read_routine_trigger, write_routine_trigger);
}

}  // namespace
}  // namespace tessild::records
