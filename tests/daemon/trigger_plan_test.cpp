// Planning of agent triggers, the assigned-task prompt and the thread
// session id: pure functions, checked by tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/dispatch.hpp"
#include "daemon/trigger_plan.hpp"
#include "daemon/trigger_prompt.hpp"
#include "trigger_fixtures.hpp"

namespace tessild::daemon {
namespace {

using namespace fixtures;

// Origin expected when a person caused the trigger. The message is fixed to kMessage, so it fits
// just the rows whose trigger is that message.
r::TriggerOrigin by_person(const std::string& user) {
  return r::TriggerOrigin::Mentioned{r::Caller::Person{id(user)}, kMessage};
}

// Expected plan for a mention inside a document. kMessage is passed twice: the first is the thread
// and the second the triggering message, so these rows have the message start its own thread. The
// channel rows below vary the two separately.
TriggerPlan::NewSession mention_plan(const std::string& owner, r::TriggerOrigin origin) {
  return {id(owner),
          "please look",
          *r::MessageParent::document("doc-7"),
          requested_context(),
          std::move(origin),
          kBot,
          kMessage,
          kMessage,
          false};
}

// One row of the table. `expected` holds either a plan or a SkipReason. Rows built in a loop share
// `what`, so a failure message names the group and not the exact sender.
struct PlanCase {
  const char* what;
  r::AgentTriggerTopicEvent event;
  PlanOutcome expected;
};

std::vector<PlanCase> plan_cases() {
  std::vector<PlanCase> cases;
  // Wraps a reason in std::unexpected, so the row expects an error instead of a plan.
  auto skip = [](SkipReason r) { return PlanOutcome(std::unexpected(r)); };
  // The kind of event decides before the sender does: even a user as sender gives Unrecognized
  // here, not NotFromUser.
  for (const auto& sender : {kAda, kBotText, kGuest})
    cases.push_back({"conversation message",
                     new_event(r::AgentConversationMessageEvent{
                         kBot, kSession, posted(sender, kAda), std::nullopt}),
                     skip(SkipReason::Unrecognized)});

  // Both fields name a user. The sender becomes owner and origin alike, and kBob appears nowhere
  // in the plan.
  cases.push_back({"a user sender wins over triggered_by", mentioned(kAda, kBob),
                   mention_plan(kAda, by_person(kAda))});
  // Owner and origin part ways here: the session belongs to kBob, while the origin keeps the bot
  // as the actor, with kBob as the user it acted for.
  cases.push_back(
      {"bot sender for a user", mentioned(kBotText, kBob),
       mention_plan(
           kBob, r::TriggerOrigin::Mentioned{
                     r::AgentActor{kOtherBot, id(kBob), r::Lineage::Unattributed{}}, kMessage})});
  // Unlike a bot, a guest leaves no trace in the plan: kBob is the owner and also the person in
  // the origin.
  cases.push_back(
      {"guest sender for a user", mentioned(kGuest, kBob), mention_plan(kBob, by_person(kBob))});
  // With no user as sender, triggered_by has to supply one. Each of the two senders is tried
  // without it and with four unusable values, ten rows in all.
  for (const auto& sender : {kBotText, kGuest}) {
    cases.push_back(
        {"no triggered_by", mentioned(sender, std::nullopt), skip(SkipReason::NotFromUser)});
    // Text that does not parse as a user is skipped for the same reason as a well-formed bot or
    // guest, so malformed input has no error of its own.
    for (const auto& by : {kBotText, kGuest, std::string("garbage"), std::string("tessil|nope")})
      cases.push_back(
          {"triggered_by not a user", mentioned(sender, by), skip(SkipReason::NotFromUser)});
  }

  // Top-level mentions live in their channel; without a thread the
  // message starts one.
  for (auto thread : {std::optional<Uuid>(), std::optional<Uuid>(kThread)}) {
    // Has no context, unlike a mention in a document. Only the thread changes between the two
    // rounds: kMessage in the first, kThread in the second, while the triggering message stays
    // kMessage.
    TriggerPlan::NewSession p{id(kAda),
                              "hello bot",
                              r::MessageParent::channel(kChannel),
                              std::nullopt,
                              by_person(kAda),
                              kBot,
                              thread.value_or(kMessage),
                              kMessage,
                              false};
    cases.push_back({thread ? "top-level mention in a thread" : "top-level mention, no thread",
                     new_event(r::AgentBotMentionedEvent{
                         kBot, channel_message(kAda, std::nullopt, thread), std::nullopt}),
                     p});
  }

  // The only new-session plan here with the last flag set and a default origin. The thread stands
  // in both id places, as no separate message set it off.
  TriggerPlan::NewSession task{id(kAda),
                               assigned_task_prompt(*r::MessageParent::document("task-1")),
                               *r::MessageParent::document("task-1"),
                               requested_context(),
                               r::TriggerOrigin{},
                               kBot,
                               kThread,
                               kThread,
                               true};
  // With a context the prompt is generated from the task, and the event's own text "own" is
  // dropped.
  cases.push_back({"assigned task with a context", assigned(requested_context(), "own"), task});
  // Without a context the event's text is used as it stands. The empty string is a row of its own
  // because it must stay empty and not bring back the generated prompt.
  for (const char* own : {"do the thing", ""}) {
    auto without = task;
    without.prompt = own;
    without.context = std::nullopt;
    cases.push_back({"assigned task without a context", assigned(std::nullopt, own), without});
  }

  // The session id comes from the event and is carried into the plan, together with the optional
  // repository.
  cases.push_back({"requested", requested(kAda, "https://git.example/repo"),
                   TriggerPlan::RequestedSession{id(kAda), r::TriggerOrigin::Requested{id(kAda)},
                                                 "https://git.example/repo", kSession, kBot}});
  for (const auto& owner : {kBotText, kGuest, std::string("ada@example.com")})
    cases.push_back(
        {"requested by no user", requested(owner, std::nullopt), skip(SkipReason::NotFromUser)});

  // The plan for a running session holds neither the other bot nor the kind of reply, though both
  // are in the event.
  TriggerPlan::ExistingSession existing{id(kAda), "please look", requested_context(), kMessage,
                                        kSession};
  cases.push_back(
      {"existing thread",
       existing_event(r::ThreadEventMetadata{kOtherBot, kSession, r::ThreadEventKind::ExplicitReply,
                                             posted(kAda, std::nullopt), requested_context()}),
       existing});
  // Differs from the thread row in prompt and owner only. The context is kept, whereas a top-level
  // mention that opens a new session has none.
  auto in_channel = existing;
  in_channel.prompt = "hello bot";
  in_channel.owner = id(kBob);
  cases.push_back(
      {"existing channel, guest for a user",
       existing_event(r::ChannelEventMetadata{kOtherBot, kSession, r::ThreadEventKind::Inferred,
                                              channel_message(kGuest, kBob), requested_context()}),
       in_channel});
  // A session that already exists does not lift the need for a user: a bot on its own is still
  // skipped.
  cases.push_back(
      {"existing, nobody",
       existing_event(r::ThreadEventMetadata{kOtherBot, kSession, r::ThreadEventKind::Inferred,
                                             posted(kBotText, std::nullopt), std::nullopt}),
       skip(SkipReason::NotFromUser)});
  return cases;
}

TEST(PlanTrigger, Table) {
  for (auto& c : plan_cases()) {
    // Moves the event out of the row, so from here on only `what` and `expected` may be read.
    auto got = plan_trigger(std::move(c.event));
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    // Neither side may be dereferenced unless both hold a plan, so the row ends here otherwise. A
    // mismatch was already reported above, and the remaining rows still run.
    if (!got.has_value() || !c.expected.has_value()) {
      if (!got.has_value() && !c.expected.has_value()) {
        EXPECT_EQ(skip_reason_name(got.error()), skip_reason_name(c.expected.error())) << c.what;
      }
      continue;
    }
    // Checked before equality so that a plan of the wrong kind can be told from one with wrong
    // fields.
    EXPECT_EQ(got->index(), c.expected->index()) << c.what;
    EXPECT_TRUE(*got == *c.expected) << c.what;
  }
}

TEST(PlanTrigger, ChannelMessageBecomesAPostedMessageUnderItsChannel) {
  auto m = channel_message(kAda, kBob, kThread);
  auto p = channel_message_to_posted(m);
  EXPECT_EQ(p.parent, r::MessageParent::channel(kChannel));
  EXPECT_EQ(p.root_id, kThread);
  EXPECT_EQ(p.thread_id, kThread);
  EXPECT_EQ(p.sender, m.sender);
  EXPECT_EQ(p.triggered_by, kBob);
  EXPECT_EQ(p.content, m.content);
  EXPECT_EQ(p.mentions, m.mentions);
  // ASSERT rather than EXPECT, since indexing an empty list below would be undefined.
  ASSERT_EQ(p.attachments.size(), 1u);
  EXPECT_EQ(p.attachments[0].attachment_id, kThread);
  EXPECT_EQ(p.attachments[0].entity_id, "f-1");
  EXPECT_EQ(p.attachments[0].created_at, json::Timestamp::from_unix(5));
  EXPECT_EQ(p.created_at, m.created_at);
  // Without a thread the message is its own root.
  EXPECT_EQ(channel_message_to_posted(channel_message(kAda, std::nullopt)).root_id, kMessage);
}

TEST(PlanTrigger, SkipReasonNames) {
  EXPECT_EQ(skip_reason_name(SkipReason::NotFromUser), "NotFromUser");
  EXPECT_EQ(skip_reason_name(SkipReason::Unrecognized), "Unrecognized");
}

// Kept without a final line break, because the two uses differ there: the prompt goes on with
// "\n\n" and the mention, while the constant ends in "\r\n".
const std::string kInstructions =
    "You've been assigned the original Tessil task linked below. Carry out its requested work and "
    "keep that task up to date using the available Tessil tools."
    "\r\n\r\n"
    "If the assignment includes a project link, read the project's current description before "
    "starting the task and use it to understand the project's goals and requirements. Call "
    "ReadInitiative using the project reference's documentId as initiativeId; its description "
    "field holds the project's description as Markdown. If you cannot read the description, "
    "explain the limitation in the agent session."
    "\r\n\r\n"
    "Read the current task before editing it. Update its description when useful to capture "
    "clarified requirements, relevant findings, decisions, or results, preserving existing "
    "context and other people's edits. Update its status to reflect actual progress; mark it "
    "completed only when the requested work is complete. Task properties use "
    "entity_type=\"document\" and the original task's documentId."
    "\r\n\r\n"
    "Do not post, edit, or delete messages in the task's discussion unless the user explicitly "
    "asks you to. Being assigned a task, including through a project, is not a request to report "
    "progress in its discussion. Give progress reports, results, and clarification questions in "
    "the agent session instead. If the available tools cannot update the task, explain that in "
    "the session rather than claiming an update succeeded.";

// The wording is spelled out again in this file, so any change to the production text has to be
// made here too.
TEST(AssignedTaskPrompt, ByteForByte) {
  EXPECT_EQ(assigned_task_prompt(*r::MessageParent::document("task-1")),
            kInstructions +
                "\n\n<t-document-mention>{\"documentId\":\"task-1\",\"documentName\":\"Original "
                "assigned task\",\"blockName\":\"task\",\"blockParams\":{}}</t-document-mention>");
  EXPECT_EQ(ASSIGNED_TASK_INSTRUCTIONS, kInstructions + "\r\n");
}

TEST(AssignedTaskPrompt, DocumentIdsAreEscapedAndNoAngleBracketIsLeft) {
  struct Case {
    std::string id;
    std::string written;
  } cases[] = {
      {"a<b>c", "a\\u003cb\\u003ec"},
      {"q\"x", "q\\\"x"},
      {"a\\b", "a\\\\b"},
      {"x\x01y", "x\\u0001y"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  // Built around the reader's check, which keeps controls out of real ids.
  for (const auto& c : cases) {
    r::MessageParent parent(r::message_parent::DocumentId{c.id});
    // The plain id text stays unescaped; escaping belongs to the mention alone.
    EXPECT_EQ(parent_id_text(parent), c.id);
    EXPECT_EQ(document_mention(parent, "n<>"),
              "<t-document-mention>{\"documentId\":\"" + c.written +
                  "\",\"documentName\":\"n\\u003c\\u003e\",\"blockName\":\"task\","
                  "\"blockParams\":{}}</t-document-mention>")
        << c.id;
  }
  // Given in upper case and expected in lower case. A channel id is also written under the
  // documentId key.
  auto channel = r::MessageParent::channel(uuid("0E0C4AB8-3A3D-4C6A-9E4B-7F3F3D7A1B01"));
  EXPECT_EQ(parent_id_text(channel), "0e0c4ab8-3a3d-4c6a-9e4b-7f3f3d7a1b01");
  EXPECT_EQ(document_mention(channel, "x"),
            "<t-document-mention>{\"documentId\":\"0e0c4ab8-3a3d-4c6a-9e4b-7f3f3d7a1b01\","
            "\"documentName\":\"x\",\"blockName\":\"task\",\"blockParams\":{}}"
            "</t-document-mention>");
}

TEST(ThreadSessionId, NameBasedOnBotAndThread) {
  auto bot = uuid("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  auto thread = uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
  // SHA-1 of the 32 bytes taken with sha1sum.
  auto id = thread_session_id(bot, thread);
  EXPECT_EQ(id.to_string(), "51ba58c0-ad84-5788-9293-d4478c699b93");
  EXPECT_EQ(thread_session_id(bot, thread), id);
  // The order of the arguments counts: swapping them gives another id.
  auto swapped = thread_session_id(thread, bot);
  EXPECT_EQ(swapped.to_string(), "c37927d1-7338-5d1a-bbc1-5d5b084c9178");
  for (const auto& u : {id, swapped, thread_session_id(Uuid(), Uuid())}) {
    // Version and variant bits of a name-based UUID. In the first id byte 6 is 0x57, and 0x57 >> 4
    // is 5; byte 8 is 0x92, and 0x92 & 0xc0 is 0x80.
    EXPECT_EQ(u.bytes()[6] >> 4, 5) << u.to_string();
    EXPECT_EQ(u.bytes()[8] & 0xc0, 0x80) << u.to_string();
  }
}

}  // namespace
}  // namespace tessild::daemon
