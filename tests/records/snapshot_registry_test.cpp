/*
 * Checks that the snapshot records can be reached by name through the tool's registry. A test
 * fills a fresh registry with register_snapshot_types, looks up an entry and uses its buffered
 * function, which takes JSON text and returns the written form or an error.
 */
#include "record_tool/registry.hpp"

#include <gtest/gtest.h>

namespace tessild::records {
namespace {

// Folds the outcomes into one string so that a test needs a single comparison. An unknown type
// gives "not registered", apart from a reading error, which starts with "error: ".
std::string run_buffered(const record_tool::Registry& registry, std::string_view type,
                         std::string_view text) {
  const auto* entry = registry.find(type);
  if (!entry || !entry->buffered) return "not registered";
  auto out = entry->buffered(text);
  return out ? *out : "error: " + out.error().what();
}

// The direct function must stay unset, so registering one of these types for direct reading as
// well breaks this test.
TEST(SnapshotRegistry, KnowsEveryTypeOnTheBufferedPathOnly) {
  record_tool::Registry registry;
  record_tool::register_snapshot_types(registry);
  for (std::string_view name :
       {"ContextPerson", "TaskSnapshot", "ProjectRef", "CallStartedSnapshot", "CallSnapshot",
        "TranscriptLine", "EmailSnapshot", "DocumentSnapshot", "GithubDelivery",
        "PullRequestChange", "GithubWatch"}) {
    const auto* entry = registry.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_TRUE(entry->buffered) << name;
    EXPECT_FALSE(entry->direct) << name;
  }
}

TEST(SnapshotRegistry, ReadsFromTextWithPositionsOnErrors) {
  record_tool::Registry registry;
  record_tool::register_snapshot_types(registry);
  EXPECT_EQ(
      run_buffered(registry, "TaskSnapshot",
                   R"({"id":"1","title":"t","markdown":"m","due":"2026-01-01T10:00:00+02:00"})"),
      R"({"id":"1","title":"t","markdown":"m","due":"2026-01-01T08:00:00Z"})");
  // The missing member is noticed where the object ends, so the position is that of the closing
  // brace, alone on the third line.
  EXPECT_EQ(run_buffered(registry, "GithubDelivery", "{\n  \"payload\": {}\n}"),
            "error: missing field `event` at line 3 column 1");
}

}  // namespace
}  // namespace tessild::records
