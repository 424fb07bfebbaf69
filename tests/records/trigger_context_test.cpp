/*
 * Checks the JSON form of TriggerContext, an object whose "kind" member picks one of seven
 * payloads. The tables go through read_trigger_context and write_trigger_context by way of
 * check_cases, which compares the written text, or the error, and reads the written text again.
 * Separate tests take the tag, the follow-up reason, the array forms and the routine payload,
 * whose triggers and firing hold further tagged records. The last two follow errors and values
 * through that nesting.
 */
#include "records/trigger_context.hpp"

#include <string>
#include <vector>

#include "records/snapshot_cases.hpp"
#include "records/trigger_fixtures.hpp"

namespace tessild::records {
namespace {

using testing::Case;

// The names in index order, as the unknown-variant error lists them; mentioned is 0, conversation
// 2 and routine 6. It is a literal so that it can follow another literal directly.
#define SEVEN_KINDS                                                                 \
  "one of `mentioned`, `follow_up`, `conversation`, `task_assigned`, `requested`, " \
  "`dispatched`, `routine`"
#define MANUAL R"({"type":"manual","requested_at":")" TS R"("})"
// The first four members of a routine, without braces, so that a test can open the object itself
// and then add, repeat or leave out triggers and firing.
#define ROUTINE_MEMBERS \
  R"("routine_id":")" U1 R"(","name":"Daily","owner":)" PERSON R"(,"instructions":"do")"
// A full routine in normal form, used as input and as expected output. Its empty triggers list has
// to be there: the member is required and is written even when empty.
#define ROUTINE R"({"kind":"routine",)" ROUTINE_MEMBERS R"(,"triggers":[],"firing":)" MANUAL "}"

// Mentioned and conversation carry the same members, so the tag alone tells them apart and must
// survive the round trip. In a follow-up the discussion is a nested object, and a "kind" inside it
// is dropped as an unknown member.
TEST(TriggerContext, EveryKindReadsAndWritesBackInNormalForm) {
  // Optional members differ in how they are written. An unset repo_url or from_session disappears,
  // while an unset from_bot is written as null, even when the input did not mention it. A change
  // that treats them alike would break the row for a dispatch without a bot.
  const Case cases[] = {
      {R"({"kind":"mentioned",)" DISCUSSION_MEMBERS "}",
       R"({"kind":"mentioned",)" DISCUSSION_MEMBERS "}"},
      // Tag last, and the same record under the other tag keeps that tag.
      {R"({)" DISCUSSION_MEMBERS R"(,"kind":"conversation"})",
       R"({"kind":"conversation",)" DISCUSSION_MEMBERS "}"},
      {R"({"discussion":{"kind":"mentioned",)" DISCUSSION_MEMBERS
       R"(},"addressed_by":"explicit_reply","kind":"follow_up"})",
       R"({"kind":"follow_up","addressed_by":"explicit_reply","discussion":)" DISCUSSION "}"},
      {R"({"kind":"task_assigned","discussion_id":")" U1
       R"(","assigned_at":"2024-05-01T14:00:00+02:00",)"
       R"("assigned_by":)" PERSON R"(,"task":)" TASK "}",
       R"({"kind":"task_assigned","task":)" TASK R"(,"assigned_by":)" PERSON
       R"(,"assigned_at":")" TS R"(","discussion_id":")" U1 R"("})"},
      {R"({"kind":"requested","requested_by":)" PERSON R"(,"requested_at":")" TS
       R"(","repo_url":"https://x.io/r.git"})",
       R"({"kind":"requested","requested_by":)" PERSON R"(,"requested_at":")" TS
       R"(","repo_url":"https://x.io/r.git"})"},
      {R"({"kind":"requested","requested_by":)" PERSON R"(,"requested_at":")" TS
       R"(","repo_url":null})",
       R"({"kind":"requested","requested_by":)" PERSON R"(,"requested_at":")" TS R"("})"},
      {R"({"kind":"dispatched","dispatched_by":)" PERSON R"(,"dispatched_at":")" TS
       R"(","from_bot":")" U1 R"(","from_session":")" U2 R"(","repo_url":"r"})",
       R"({"kind":"dispatched","dispatched_by":)" PERSON R"(,"dispatched_at":")" TS
       R"(","from_bot":")" U1 R"(","from_session":")" U2 R"(","repo_url":"r"})"},
      // No bot is written as null; no session and no repository are left out.
      {R"({"kind":"dispatched","dispatched_by":)" PERSON R"(,"dispatched_at":")" TS
       R"(","from_session":null})",
       R"({"kind":"dispatched","dispatched_by":)" PERSON R"(,"dispatched_at":")" TS
       R"(","from_bot":null})"},
      {ROUTINE, ROUTINE},
  };
  // Since the written text is read once more, a from_bot of null must be accepted as input too,
  // not just produced.
  testing::check_cases(cases, read_trigger_context, write_trigger_context);
}

// An index is read like the name it stands for, so 2 becomes "conversation". Of the numbers
// refused, 7 is out of range and an invalid value, while -1 cannot be an index and is an invalid
// type.
TEST(TriggerContext, KindIsANameOrAnIndexAndWrittenAsTheName) {
  // Held as a std::string because + needs one on at least one side; two literals cannot be added.
  const std::string members = DISCUSSION_MEMBERS;
  // A missing tag is reported before anything about the payload, and the empty array gives the
  // same error as an object without "kind". In the last row the payload's elements follow the tag
  // directly, not wrapped in an array of their own.
  const Case cases[] = {
      {R"({"kind":2,)" + members + "}", R"({"kind":"conversation",)" + members + "}"},
      {R"({"kind":0,)" + members + "}", R"({"kind":"mentioned",)" + members + "}"},
      {R"({"kind":7,)" + members + "}",
       "error: invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {R"({"kind":"Mentioned",)" + members + "}",
       "error: unknown variant `Mentioned`, expected " SEVEN_KINDS},
      {R"({"kind":-1,)" + members + "}",
       "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind":"mentioned","kind":"mentioned",)" + members + "}",
       "error: duplicate field `kind`"},
      {"{" + members + "}", "error: missing field `kind`"},
      {"[]", "error: missing field `kind`"},
      {"null", "error: invalid type: unit value, expected internally tagged enum TriggerContext"},
      // The array form: the tag, then the payload's elements.
      {R"(["conversation",)" SURFACE R"(,")" U2 R"(",)" PERSON ",null," REPLY "]",
       R"({"kind":"conversation",)" + members + "}"},
  };
  testing::check_cases(cases, read_trigger_context, write_trigger_context);
}

// An enumeration, not a tag: names and one-member objects, never integers.
TEST(TriggerContext, FollowUpReasonIsReadByName) {
  // The rest of the object after the reason; the head below stops just before it, so a row needs
  // to supply nothing but the reason's own JSON.
  const std::string tail = R"(,"discussion":)" DISCUSSION "}";
  const std::string head = R"({"kind":"follow_up","addressed_by":)";
  // A one-member object names the reason by its key, and the value must be empty: null and {}
  // pass, 1 does not. Two keys are refused, since it would be unclear which one counts. Whatever
  // the input form, the writer gives the bare name. The last row closes the object itself and has
  // a valid reason, so its error comes from the empty discussion.
  const Case cases[] = {
      {head + R"("mention")" + tail, head + R"("mention")" + tail},
      {head + R"({"inferred":null})" + tail, head + R"("inferred")" + tail},
      {head + R"({"explicit_reply":{}})" + tail, head + R"("explicit_reply")" + tail},
      {head + "0" + tail, "error: invalid type: integer `0`, expected string or map"},
      {head + R"({"inferred":1})" + tail, "error: invalid type: integer `1`, expected unit"},
      {head + R"({"inferred":null,"mention":null})" + tail,
       "error: invalid value: map, expected map with a single key"},
      {head + R"("Inferred")" + tail,
       "error: unknown variant `Inferred`, expected one of `mention`, `explicit_reply`, "
       "`inferred`"},
      {R"({"kind":"follow_up","addressed_by":"mention"})", "error: missing field `discussion`"},
      {head + R"("mention","discussion":{}})", "error: missing field `surface`"},
  };
  testing::check_cases(cases, read_trigger_context, write_trigger_context);
}

// What may be left off in an array depends on the member, not on whether it may be null. from_bot
// accepts null but needs its place, so dispatched takes at least three elements, although the
// object form may omit it.
TEST(TriggerContext, PayloadSequenceFormsNameTheFirstMissingRequiredMember) {
  // The too-short error gives the elements found and the payload's full size: dispatched with two
  // reports length 2 and asks for 5, although three would read. requested is complete with two of
  // its three, as repo_url comes last and is optional. task_assigned needs its four, so three fail
  // for want of the discussion_id.
  const Case cases[] = {
      {R"(["dispatched",)" PERSON R"(,")" TS R"("])",
       "error: invalid length 2, expected struct DispatchedContext with 5 elements"},
      {R"(["dispatched",)" PERSON R"(,")" TS R"(",null])",
       R"({"kind":"dispatched","dispatched_by":)" PERSON R"(,"dispatched_at":")" TS
       R"(","from_bot":null})"},
      {R"(["dispatched",)" PERSON R"(,")" TS R"(",null,")" U2 R"("])",
       R"({"kind":"dispatched","dispatched_by":)" PERSON R"(,"dispatched_at":")" TS
       R"(","from_bot":null,"from_session":")" U2 R"("})"},
      {R"(["dispatched",)" PERSON R"(,")" TS R"(",null,null,null,0])",
       "error: invalid length 6, expected 5 elements in sequence"},
      {R"(["requested",)" PERSON R"(,")" TS R"("])",
       R"({"kind":"requested","requested_by":)" PERSON R"(,"requested_at":")" TS R"("})"},
      {R"(["requested",)" PERSON "]",
       "error: invalid length 1, expected struct RequestedContext with 3 elements"},
      {R"(["task_assigned",)" TASK "," PERSON R"(,")" TS R"("])",
       "error: invalid length 3, expected struct TaskAssignedContext with 4 elements"},
      {R"(["follow_up","mention"])",
       "error: invalid length 1, expected struct FollowUpContext with 2 elements"},
      {R"(["follow_up","mention",)" DISCUSSION ",1]",
       "error: invalid length 3, expected 2 elements in sequence"},
  };
  testing::check_cases(cases, read_trigger_context, write_trigger_context);
}

// Builds the array form step by step, to show that no prefix of the six elements is enough, and
// then turns to the object form for the errors that name a member.
TEST(TriggerContext, RoutineContextNeedsAllSixMembers) {
  // In payload order: routine_id, name, owner, instructions, triggers, firing. The order matters,
  // because the loop below takes prefixes of this list and the full list must give ROUTINE.
  const std::vector<std::string> elements = {R"(")" U1 R"(")", R"("Daily")", PERSON,
                                             R"("do")",        "[]",         MANUAL};
  std::vector<Case> cases;
  // k is the number of elements given, from 0 to 5. For k = 3 the text is the tag, the id, "Daily"
  // and the person, and the error must say length 3.
  for (std::size_t k = 0; k < elements.size(); ++k) {
    std::string text = R"(["routine")";
    for (std::size_t i = 0; i < k; ++i) text += "," + elements[i];
    cases.push_back({text + "]", "error: invalid length " + std::to_string(k) +
                                     ", expected struct RoutineContext with 6 elements"});
  }
  std::string full = R"(["routine")";
  for (const auto& e : elements) full += "," + e;
  cases.push_back({full + "]", ROUTINE});
  // One element beyond the six is refused even when it is null, so a surplus is not taken for an
  // unset member.
  cases.push_back({full + ",null]", "error: invalid length 7, expected 6 elements in sequence"});

  // Holds the object's closing brace, so it has to come last in a row.
  const std::string firing = R"(,"firing":)" MANUAL "}";
  const std::string head = R"({"kind":"routine",)" ROUTINE_MEMBERS;
  cases.push_back({head + firing, "error: missing field `triggers`"});
  // Null is not an empty list here, just as for the optional lists of an events trigger.
  cases.push_back({head + R"(,"triggers":null)" + firing,
                   "error: invalid type: unit value, expected a sequence"});
  // Members are checked in payload order. "Name" is skipped as unknown, so name, owner and firing
  // are all missing and name is reported; with name given, in the next case, it is owner.
  cases.push_back({R"({"kind":"routine","routine_id":")" U1
                   R"(","Name":"Daily","instructions":"do","triggers":[]})",
                   "error: missing field `name`"});
  cases.push_back({R"({"kind":"routine","routine_id":")" U1
                   R"(","name":"Daily","instructions":"do","triggers":[]})",
                   "error: missing field `owner`"});
  cases.push_back(
      {head + R"(,"triggers":[],"triggers":[])" + firing, "error: duplicate field `triggers`"});
  for (const auto& c : cases) {
    // check_cases takes a built-in array by reference and deduces its size, which a vector cannot
    // offer, so the cases go in one at a time.
    const Case one[] = {c};
    testing::check_cases(one, read_trigger_context, write_trigger_context);
  }
}

// A failure deep inside a routine is that of the whole context, unchanged.
TEST(TriggerContext, DeepErrorsFailTheWholeContext) {
  // Left open after the first four members; the rows add triggers and firing and close the braces.
  const std::string head = R"({"kind":"routine",)" ROUTINE_MEMBERS;
  const std::string schedule = R"({"type":"schedule","cron":"0 9 * * *","timezone":"UTC"})";
  // Stops just before the event, so a row continues with the event's JSON and then has to close
  // the firing and the context itself.
  const std::string event_firing_of = R"(,"firing":{"type":"event","event":)";
  // The message is the one the inner record gives by itself, with no hint of where it happened. In
  // the first row the bad trigger stands between two good ones, so a list with one unreadable
  // element fails as a whole and is not shortened to the good ones. The other rows fail in a
  // discussion, a task, an event given as a bare string and a time.
  const Case cases[] = {
      {head + R"(,"triggers":[)" + schedule + R"(,{"type":"hourly"},)" + schedule +
           R"(],"firing":)" MANUAL "}",
       "error: unknown variant `hourly`, expected one of `schedule`, `once`, `events`"},
      {head + R"(,"triggers":[],"firing":{"type":"event","event":{"event":"channel_mentioned",)"
              R"("discussion":{"surface":)" SURFACE R"(,"prompt_message_id":")" U2
              R"(","sender":)" PERSON "}}}}",
       "error: missing field `reply_target`"},
      {head + R"(,"triggers":[])" + event_firing_of +
           R"({"event":"task_created","task":{"id":"T-7","title":"Fix"}}}})",
       "error: missing field `markdown`"},
      {head + R"(,"triggers":[])" + event_firing_of + R"("task_created"}})",
       R"(error: invalid type: string "task_created", expected internally tagged enum RoutineEvent)"},
      {R"({"kind":"task_assigned","task":)" TASK R"(,"assigned_by":)" PERSON
       R"(,"assigned_at":"yesterday","discussion_id":")" U1 R"("})",
       "error: input contains invalid characters"},
  };
  testing::check_cases(cases, read_trigger_context, write_trigger_context);
}

// Everything nested at once: three kinds of trigger and an event firing
// that carries a discussion.
TEST(TriggerContext, ARoutineRunByAChannelEventReadsBackWhole) {
  // Written in normal form throughout: tags first, members in their written order, unset ones
  // absent. The thread is added after the shared discussion members because the writer puts it
  // there, and the brace that follows it closes the discussion.
  const std::string text =
      R"({"kind":"routine",)" ROUTINE_MEMBERS
      R"(,"triggers":[{"type":"schedule","cron":"0 9 * * *","timezone":"Europe/Paris"},)"
      R"({"type":"once","at":")" TS R"("},{"type":"events","events":["channel_mentioned"],)"
      R"("entity_ids":[")" U2 R"("]}],"firing":{"type":"event","event":)"
      R"({"event":"channel_message_attachment_created","discussion":{)" DISCUSSION_MEMBERS
      R"(,"thread":)" THREAD R"(},"entity_type":"doc","entity_id":"d 1"},)"
      R"("conditions":["c1"]}})";
  // The same text serves as input and expected output, so a member lost, added or moved at any
  // depth shows as a difference.
  const Case cases[] = {{text, text}};
  testing::check_cases(cases, read_trigger_context, write_trigger_context);
}

}  // namespace
}  // namespace tessild::records
