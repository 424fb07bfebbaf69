/*
 * Checks that a RuntimeEvent is a plain JSON string: three known names get their own values and
 * any other string is kept as text. Reading is tried both directly from text and through buffered
 * content, which must agree on what they accept. Writing gives back the text, whichever way the
 * value was made.
 */
#include <gtest/gtest.h>

#include "json/codec.hpp"
#include "records/runtime_event.hpp"

namespace tessild::records {
namespace {

TEST(RuntimeEvent, ReadsTheThreeNamesExactlyAndKeepsAnyOtherText) {
  struct NameCase {
    const char* json;
    RuntimeEvent event;
  };
  const NameCase cases[] = {
      {R"("acp_ready")", RuntimeEvent::acp_ready()},
      {R"("disconnected")", RuntimeEvent::disconnected()},
      {R"("reload_required")", RuntimeEvent::reload_required()},
      {R"("ACP_READY")", RuntimeEvent::other("ACP_READY")},
      {R"(" acp_ready")", RuntimeEvent::other(" acp_ready")},
      {R"("")", RuntimeEvent::other("")},
      {R"("warming\u0020up")", RuntimeEvent::other("warming up")},
  };
  for (const auto& c : cases) {
    // Both readers have the same signature, so one loop variable can hold either.
    for (auto read : {json::from_text<RuntimeEvent>, json::from_text_buffered<RuntimeEvent>}) {
      auto e = read(c.json);
      ASSERT_TRUE(e) << c.json << ": " << e.error().what();
      EXPECT_EQ(*e, c.event) << c.json;
      EXPECT_EQ(json::to_text(*e), json::to_text(c.event));
    }
  }
}

TEST(RuntimeEvent, RefusesWhatIsNoString) {
  struct NameCase {
    const char* json;
    const char* error;
  };
  const NameCase cases[] = {
      {"5", "invalid type: integer `5`, expected a string"},
      {"null", "invalid type: null, expected a string"},
      {R"({"acp_ready":null})", "invalid type: map, expected a string"},
      {R"(["acp_ready"])", "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    auto e = json::from_text<RuntimeEvent>(c.json);
    ASSERT_FALSE(e) << c.json;
    // Compares message() and not what(), which can carry a text position.
    EXPECT_EQ(e.error().message(), c.error) << c.json;
    EXPECT_FALSE(json::from_text_buffered<RuntimeEvent>(c.json)) << c.json;
  }
}

// The kind is lost in writing: other("acp_ready") gives the same text as acp_ready() and reads
// back as that value.
TEST(RuntimeEvent, AnOtherNameIsWrittenAsGivenEvenWhenItIsAKnownOne) {
  EXPECT_EQ(json::to_text(RuntimeEvent::other("acp_ready")), R"("acp_ready")");
  EXPECT_EQ(RuntimeEvent::other("acp_ready").kind(), RuntimeEvent::Kind::Other);
  EXPECT_EQ(json::to_text(RuntimeEvent::other("a\"b")), R"("a\"b")");
}

}  // namespace
}  // namespace tessild::records
