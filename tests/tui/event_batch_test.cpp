#include "tui/event_batch.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessild::tui {
namespace {

// A paste can be megabytes: the step hands it on where the batch holds it,
// and so does the rest of a typed text that an input takes, never a copy.
TEST(EventBatch, AnInputGetsPastesAndTypedTextWhereTheBatchHoldsThem) {
  const std::vector<term::Event> events = {term::Paste{std::string(1 << 20, 'x')},
                                           term::Typed{"abc"}};
  const auto& paste = std::get<term::Paste>(events[0]).text;
  const auto& typed = std::get<term::Typed>(events[1]).text;
  EventBatch batch(events);

  auto step = batch.next(true);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->kind, BatchStep::Kind::Paste);
  EXPECT_EQ(step->text.data(), paste.data());
  EXPECT_EQ(step->text.size(), paste.size());

  // The first character acts as its key; the input then takes the rest.
  step = batch.next(false);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->kind, BatchStep::Kind::Key);
  EXPECT_TRUE(step->key.is_char(U'a'));
  step = batch.next(true);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->kind, BatchStep::Kind::Text);
  EXPECT_EQ(step->text, "bc");
  EXPECT_EQ(step->text.data(), typed.data() + 1);
  EXPECT_FALSE(batch.next(true));
}

}  // namespace
}  // namespace tessild::tui
