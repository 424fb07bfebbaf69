#include "tui/unfinished.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tessild::tui::unfinished_test {
namespace {

namespace fs = std::filesystem;

// Each request the panel quit during is named at the next start, once.
TEST(UnfinishedNote, TheNextStartSaysWhatWasCutOffOnce) {
  struct Case {
    ServiceRequestKind kind;
    std::string_view begins;
  };
  const Case cases[] = {
      {ServiceRequestKind::PairingStart,
       "the last run quit before the service answered the pairing start"},
      {ServiceRequestKind::PairingPoll,
       "the last run quit while the service was asked whether the code was approved"},
      {ServiceRequestKind::Removal, "the last run quit before the service answered the removal"},
  };
  test_support::TempDir dir;
  const fs::path config = dir / "tessild.toml";
  EXPECT_EQ(unfinished_note_path(config), dir / "tessild.unfinished");
  EXPECT_FALSE(take_unfinished_request(config));
  for (const auto& c : cases) {
    note_unfinished_request(config, c.kind);
    auto said = take_unfinished_request(config);
    ASSERT_TRUE(said);
    EXPECT_TRUE(said->starts_with(c.begins)) << *said;
    EXPECT_FALSE(fs::exists(unfinished_note_path(config)));
    EXPECT_FALSE(take_unfinished_request(config));
  }
}

}  // namespace
}  // namespace tessild::tui::unfinished_test
