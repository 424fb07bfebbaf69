// Agent-trigger events for the planning and handling tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/agent_trigger_envelope.hpp"

namespace tessild::daemon::fixtures {

namespace r = records;
using json::Uuid;

// The text must be a well-formed UUID: the parse result is dereferenced unchecked, and the
// constants below call this while static objects are being initialised.
inline Uuid uuid(std::string_view text) {
  return *Uuid::parse(text);
}
// A text that does not parse is reported with its value by the expectation, which does not stop
// the test, so pass only valid principal texts.
inline r::PrincipalId id(std::string_view text) {
  auto parsed = r::parse_principal_id(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

// These ids turn up in the exact JSON bodies the handling tests compare, some of them written out
// there as literals, so a changed value must be changed there too.
inline const Uuid kBot = uuid("6f9619ff-8b86-d011-b42d-00c04fc964ff");
inline const Uuid kOtherBot = uuid("11111111-2222-4333-8444-555555555555");
inline const Uuid kChannel = uuid("0e0c4ab8-3a3d-4c6a-9e4b-7f3f3d7a1b01");
inline const Uuid kMessage = uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
inline const Uuid kThread = uuid("9b2f6a10-4c1e-4f55-8d0a-2a4c7e8f9d10");
inline const Uuid kSession = uuid("c0ffee00-1234-4abc-9def-0123456789ab");
// Principals are kept as text because some event fields take a string; id() converts them where a
// PrincipalId is needed.
inline const std::string kAda = "tessil|ada@example.com";
inline const std::string kBob = "tessil|bob@example.com";
inline const std::string kBotText = "bot|11111111-2222-4333-8444-555555555555";
inline const std::string kGuest = "guest|22222222-3333-4444-8555-666666666666";

// The time is 2023-11-14T22:13:20Z, which the handling test's expected context JSON spells out.
inline r::TriggerContext requested_context() {
  return r::RequestedContext{{"u-1", "Ada", "ada@example.com"},
                             json::Timestamp::from_unix(1'700'000'000),
                             "https://git.example/repo"};
}

// The root is the thread when one is given and otherwise the message itself, so an unthreaded post
// is its own root. The attachment borrows kThread as its id, whether or not the post is in a
// thread.
inline r::MessagePostedMetadata posted(std::string sender, std::optional<std::string> triggered_by,
                                       std::optional<Uuid> thread = std::nullopt) {
  r::MessagePostedMetadata m;
  m.parent = *r::MessageParent::document("doc-7");
  m.message_id = kMessage;
  m.thread_id = thread;
  m.root_id = thread.value_or(kMessage);
  m.sender = id(sender);
  m.triggered_by = std::move(triggered_by);
  m.content = "please look";
  m.mentions = {{"user", "u-2"}};
  m.attachments = {{kThread, "file", "f-1", json::Timestamp::from_unix(5)}};
  m.created_at = json::Timestamp::from_unix(7);
  return m;
}

// The counterpart of posted() for a channel: it carries the channel's id and type and sets no
// document parent or root id.
inline r::ChannelMessagePostedMetadata channel_message(std::string sender,
                                                       std::optional<std::string> triggered_by,
                                                       std::optional<Uuid> thread = std::nullopt) {
  r::ChannelMessagePostedMetadata m;
  m.channel_id = kChannel;
  m.message_id = kMessage;
  m.thread_id = thread;
  m.sender = id(sender);
  m.triggered_by = std::move(triggered_by);
  m.channel_type = r::ChannelType::Private;
  m.content = "hello bot";
  m.mentions = {{"user", "u-2"}};
  m.attachments = {{kThread, "file", "f-1", json::Timestamp::from_unix(5)}};
  m.created_at = json::Timestamp::from_unix(7);
  return m;
}

inline r::AgentTriggerTopicEvent new_event(r::NewAgentSessionEvent e) {
  return r::AgentTriggerTopicEvent(std::move(e));
}
inline r::AgentTriggerTopicEvent existing_event(r::ExistingAgentSessionEvent e) {
  return r::AgentTriggerTopicEvent(std::move(e));
}

// No thread is passed to posted(), so the message's root is kMessage.
inline r::AgentTriggerTopicEvent mentioned(std::string sender,
                                           std::optional<std::string> triggered_by) {
  return new_event(r::AgentMentionedEvent{kBot, posted(std::move(sender), std::move(triggered_by)),
                                          requested_context()});
}

// This event has no message id of its own; kThread is the one id besides the bot and the task. The
// origin is left default-constructed, and an empty context stays empty.
inline r::AgentTriggerTopicEvent assigned(std::optional<r::TriggerContext> context,
                                          std::string prompt) {
  return new_event(r::AgentAssignedToTaskEvent{kBot, *r::MessageParent::document("task-1"), kThread,
                                               id(kAda), std::move(prompt), r::TriggerOrigin{},
                                               std::move(context)});
}

// The owner stays plain text, while the requester in the origin is always Ada, so the two can
// differ.
inline r::AgentTriggerTopicEvent requested(std::string owner, std::optional<std::string> repo) {
  return new_event(r::AgentSessionRequestedEvent{kBot, kSession, std::move(owner), std::move(repo),
                                                 r::TriggerOrigin::Requested{id(kAda)},
                                                 requested_context()});
}

}  // namespace tessild::daemon::fixtures
