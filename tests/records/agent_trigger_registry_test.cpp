/*
 * Checks by which route each agent-trigger type can be read: the payload has only a direct reader,
 * while the types held inside it have only a buffered one. After registration the entries are
 * looked up by name, and one buffered reader is then run on a text to compare what it writes.
 */
#include "record_tool/registry.hpp"

#include <gtest/gtest.h>

#include "records/agent_trigger_fixtures.hpp"

namespace tessild::records {
namespace {

// The payload comes straight from the event's text; what it holds only
// ever arrives buffered.
TEST(AgentTriggerRegistry, ThePayloadIsDirectAndEverythingInsideBuffered) {
  record_tool::Registry registry;
  record_tool::register_agent_trigger_types(registry);
  const auto* event = registry.find("Event");
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(event->direct);
  EXPECT_FALSE(event->buffered);
  for (std::string_view name :
       {"AgentTriggerTopicEvent", "NewAgentSessionEvent", "ExistingAgentSessionEvent",
        "AgentConversationMessageEvent", "AgentBotMentionedEvent", "AgentMentionedEvent",
        "AgentAssignedToTaskEvent", "AgentSessionRequestedEvent", "ChannelEventMetadata",
        "ThreadEventMetadata", "ThreadEventKind", "AgentTriggerEventType"}) {
    const auto* entry = registry.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_TRUE(entry->buffered) << name;
    EXPECT_FALSE(entry->direct) << name;
  }
  // The lookup result is used without a null check because the loop above has already asserted
  // this name. The numeric source 2 comes back as its name, mentioned, and the absent context as
  // null.
  auto out = registry.find("NewAgentSessionEvent")
                 ->buffered(R"({"source":2,"bot_id":")" U1 R"(","message":)" POSTED "}");
  ASSERT_TRUE(out) << out.error().what();
  EXPECT_EQ(*out, R"({"source":"mentioned","bot_id":")" U1 R"(","message":)" POSTED
                  R"(,"context":null})");
}

}  // namespace
}  // namespace tessild::records
