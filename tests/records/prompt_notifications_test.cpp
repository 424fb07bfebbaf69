/*
 * Checks the JSON written for prompt notifications and that a single notification survives being
 * read back. One table holds an event of each tested kind with its full text. The loop wraps the
 * event in a fixed notification, compares the written text, reads that text again and compares the
 * values. The list around the notifications is written by its own function and checked separately,
 * once empty and once with one entry and the flag set.
 */
#include "records/prompt_notifications.hpp"

#include <string>

#include <gtest/gtest.h>

#include "json/codec.hpp"

namespace tessild::records {
namespace {

// Parsed from upper case while the expected text below is lower case, so the rows also show that
// an id is written in lower case. The result is dereferenced unchecked, so the literal must stay a
// valid UUID.
const json::Uuid kNotificationId = *json::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
constexpr std::string_view kNotificationIdText = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

std::string written(const PromptNotifications& n) {
  std::string out;
  json::Writer w(out);
  write_prompt_notifications(w, n);
  return out;
}

// "yesterday" is no timestamp: the creation time is carried as text and must come out unchanged.
Notification notification(NotificationEvent event) {
  return {kNotificationId, "subject-1", "yesterday", std::move(event)};
}

// The first item leaves its last member empty and the second fills it, so the JSON below has an
// `error` for the second item only.
const ReviewDecision kNotificationDecision{
    ReviewOutcome::Partial,
    "ada",
    ReviewChannel::Inbox,
    {{kNotificationId, ReviewItemStatus::Submitting, true, {}},
     {kNotificationId, ReviewItemStatus::Unknown, false, "gone"}}};
const std::string kNotificationDecisionJson =
    std::string(R"({"outcome":"partial","by":"ada","via":"inbox","items":[{"id":")") +
    std::string(kNotificationIdText) + R"(","status":"submitting","edited":true},{"id":")" +
    std::string(kNotificationIdText) + R"(","status":"unknown","edited":false,"error":"gone"}]})";

TEST(PromptNotifications, NoNotificationsStillWritesTheEmptyListAndTheFlag) {
  EXPECT_EQ(written({}), R"({"notifications":[],"systemTurn":false})");
}

TEST(PromptNotifications, EachKindIsNamedBesideTheNotificationsOwnMembers) {
  // Ends in a comma with the object still open. Each row adds kind and payload and must supply the
  // closing brace.
  const std::string head = R"({"id":")" + std::string(kNotificationIdText) +
                           R"(","subjectId":"subject-1","createdAt":"yesterday",)";
  struct KindCase {
    NotificationEvent event;
    std::string json;
  };
  ImportOutcome quiet;  // neither error nor root folder; empty lists
  quiet.source = ImportSource::Jira;
  quiet.outcome = ImportRunStatus::Cancelled;
  // Copied after the source is set, so both outcomes say jira and differ in what follows.
  ImportOutcome loud = quiet;
  loud.outcome = ImportRunStatus::Failed;
  loud.error = "quota";
  // 2^32 - 1, the largest unsigned 32-bit value, must be written in full and read back equal.
  loud.imported = 4294967295u;
  loud.root_folder_id = kNotificationId;
  // The empty braces here and in the next line stand for absent members, so the failure is written
  // with just title and reason, and the hand item with just title and url.
  loud.failures = {{"t1", {}, "too big"}};
  loud.hand_items = {{"t2", "https://x", {}}};
  // The eleven counters neither outcome sets. They are written even at zero, unlike the absent
  // error and root folder.
  const std::string zeros =
      R"("planned":0,"documents":0,"databases":0,"databaseRows":0,"taskLists":0,)"
      R"("taskRows":0,"skipped":0,"notWritten":0,"sharedWithTeam":0,"alreadyInTessil":0,)"
      R"("waitingOnTeammates":0,)";
  // The alternative is picked by index, named through the event's own constants. A settled review
  // has two payload shapes: a decision is written bare, exactly as for a decided review, while an
  // import sits under an `import` key. The kind alone tells the first from a decided review.
  const KindCase cases[] = {
      {NotificationEvent(std::in_place_index<NotificationEvent::AppConnected>,
                         AppConnected{"github"}),
       head + R"("kind":"app.connected","payload":{"app":"github"}})"},
      {NotificationEvent(std::in_place_index<NotificationEvent::ReviewDecided>,
                         kNotificationDecision),
       head + R"("kind":"review.decided","payload":)" + kNotificationDecisionJson + "}"},
      {NotificationEvent(std::in_place_index<NotificationEvent::ReviewSettled>,
                         SettledPayload(kNotificationDecision)),
       head + R"("kind":"review.settled","payload":)" + kNotificationDecisionJson + "}"},
      {NotificationEvent(std::in_place_index<NotificationEvent::ReviewSettled>,
                         SettledPayload(SettledImport{quiet})),
       head +
           R"("kind":"review.settled","payload":{"import":{"source":"jira",)"
           R"("outcome":"cancelled","imported":0,)" +
           zeros + R"("failures":[],"handItems":[]}}})"},
      {NotificationEvent(std::in_place_index<NotificationEvent::ReviewSettled>,
                         SettledPayload(SettledImport{loud})),
       head +
           R"("kind":"review.settled","payload":{"import":{"source":"jira",)"
           R"("outcome":"failed","error":"quota","imported":4294967295,)" +
           zeros + R"("rootFolderId":")" + std::string(kNotificationIdText) +
           R"(","failures":[{"title":"t1","reason":"too big"}],)"
           R"("handItems":[{"title":"t2","url":"https://x"}]}}})"},
      {NotificationEvent(std::in_place_index<NotificationEvent::ImportPlanned>,
                         ImportPlan{ImportSource::Linear, 1, 2, 3, 4294967295u}),
       head + R"("kind":"import.planned","payload":{"source":"linear","copy":1,"taskLists":2,)"
              R"("skipped":3,"byHand":4294967295}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_text(notification(c.event)), c.json);
    // The derived reader takes the written form back.
    auto back = json::from_text<Notification>(c.json);
    // Must be an ASSERT: it leaves the test on a failed read, before `*back` is used.
    ASSERT_TRUE(back) << c.json << ": " << back.error().what();
    // Comparing values also proves that members left out of the text read back as empty ones.
    EXPECT_EQ(*back, notification(c.event));
  }
  EXPECT_EQ(written({{notification(cases[0].event)}, true}),
            R"({"notifications":[)" + cases[0].json + R"(],"systemTurn":true})");
}

}  // namespace
}  // namespace tessild::records
