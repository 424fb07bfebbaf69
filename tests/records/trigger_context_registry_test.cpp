/*
 * Checks that the trigger context records are registered by name and work from text. A test fills
 * its own registry with register_trigger_context_types and calls the buffered function of an
 * entry, which reads, writes back and adds a text position to errors.
 */
#include "record_tool/registry.hpp"

#include <gtest/gtest.h>

#include "records/trigger_fixtures.hpp"

namespace tessild::records {
namespace {

// The nested types are registered by themselves beside TriggerContext, so a part such as
// RoutineFiring can be looked up without a context around it.
TEST(TriggerContextRegistry, KnowsEveryTypeOnTheBufferedPathOnly) {
  record_tool::Registry registry;
  record_tool::register_trigger_context_types(registry);
  for (std::string_view name :
       {"TriggerContext", "DiscussionContext", "AgentRequest", "FollowUpContext", "FollowUpReason",
        "TaskAssignedContext", "RequestedContext", "DispatchedContext", "RoutineContext",
        "RoutineTrigger", "RoutineFiring", "RoutineEvent"}) {
    const auto* entry = registry.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_TRUE(entry->buffered) << name;
    EXPECT_FALSE(entry->direct) << name;
  }
}

// Integer tags are a buffered reading's; through the registry they work
// from text, and errors take the text position.
TEST(TriggerContextRegistry, ReadsFromTextWithPositionsOnErrors) {
  record_tool::Registry registry;
  record_tool::register_trigger_context_types(registry);
  const auto* context = registry.find("TriggerContext");
  ASSERT_NE(context, nullptr);
  // Index 4 is "requested", counting mentioned, follow_up, conversation and task_assigned as 0 to
  // 3; the output carries the name.
  auto out =
      context->buffered(R"({"kind":4,"requested_by":)" PERSON R"(,"requested_at":")" TS R"("})");
  ASSERT_TRUE(out) << out.error().what();
  EXPECT_EQ(*out,
            R"({"kind":"requested","requested_by":)" PERSON R"(,"requested_at":")" TS R"("})");
  out = context->buffered("{\n\"kind\": \"requested\"\n}");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().what(), "missing field `requested_by` at line 3 column 1");
}

}  // namespace
}  // namespace tessild::records
