/*
 * Pins down small text helpers: relative ages, label columns and log line colours. No screen is
 * drawn; a test calls a helper and compares the returned string, number or spans. The age tests
 * pair whole_seconds_between, which is the second instant minus the first with the fraction
 * dropped, with time_ago, which picks the unit and treats a future moment as zero.
 */
#include <gtest/gtest.h>

#include "tui/draw/config_logs.hpp"
#include "tui/draw/overview.hpp"
#include "tui/draw/palette.hpp"

namespace tessild::tui::draw {
namespace {

json::Timestamp at(std::string_view text) {
  return json::Timestamp::parse(text).value();
}

// Units are tried at their last and first second: 3'599 s is 59 whole minutes, 3'600 s is one
// hour. A negative age lies in the future and must read 0s, not -5s.
TEST(DrawTimeAgo, BoundariesOfEachUnit) {
  const auto now = at("2026-11-10T08:00:00Z");
  struct Case {
    std::int64_t age;
    const char* want;
  } cases[] = {
      {0, "0s ago"},      {59, "59s ago"},   {60, "1m ago"},
      {3'599, "59m ago"}, {3'600, "1h ago"}, {86'399, "23h ago"},
      {86'400, "1d ago"}, {-5, "0s ago"},    {-86'400 * 400, "0s ago"},
  };
  for (const auto& c : cases) {
    auto moment = json::Timestamp::from_unix(now.unix_seconds() - c.age);
    EXPECT_EQ(time_ago(moment, now), c.want) << c.age;
  }
}

TEST(DrawTimeAgo, FractionsTruncateTowardZero) {
  auto now = json::Timestamp::from_unix(1'000, 0);
  EXPECT_EQ(whole_seconds_between(json::Timestamp::from_unix(999, 500'000'000), now), 0);
  EXPECT_EQ(whole_seconds_between(json::Timestamp::from_unix(939, 500'000'000), now), 60);
  // 1000 - 940 is 60, but the nanosecond past 940 leaves 59.999999999 s. Subtracting the seconds
  // alone would give 60 and turn the text into "1m ago".
  EXPECT_EQ(whole_seconds_between(json::Timestamp::from_unix(940, 1), now), 59);
  EXPECT_EQ(time_ago(json::Timestamp::from_unix(940, 1), now), "59s ago");
  // Backwards: 90.5 s in the future is -90, not -91.
  EXPECT_EQ(whole_seconds_between(now, json::Timestamp::from_unix(1'090, 500'000'000)), 90);
  EXPECT_EQ(whole_seconds_between(json::Timestamp::from_unix(1'090, 500'000'000), now), -90);
}

TEST(DrawTimeAgo, ExtremeInstantsStayExact) {
  // Far apart instants that would overflow a nanosecond count.
  const auto now = at("2026-11-10T08:00:00Z");
  // A signed 64-bit nanosecond count reaches about 292 years to either side of zero; year 1 is
  // some 2,025 years back.
  const auto first = at("0001-01-01T00:00:00Z");
  EXPECT_EQ(time_ago(first, now),
            std::to_string((now.unix_seconds() - first.unix_seconds()) / 86'400) + "d ago");
  EXPECT_EQ(time_ago(at("9999-12-31T23:59:59.999999999Z"), now), "0s ago");
  EXPECT_EQ(whole_seconds_between(first, at("9999-12-31T23:59:59.999999999Z")),
            at("9999-12-31T23:59:59Z").unix_seconds() - first.unix_seconds());
}

TEST(DrawLabels, ValuesStartAtTheirColumn) {
  auto panel = panel_label_line("Scope", term::Span("team", accent()));
  EXPECT_EQ(panel.spans[0].content, "Scope           ");
  EXPECT_EQ(panel.spans[0].style, muted());
  EXPECT_EQ(panel.spans[1].style, accent());
  auto settings = settings_label_line("Access", term::Span("Private"));
  EXPECT_EQ(settings.spans[0].content, "  Access        ");
  // A label wider than the column is never cut, and a blank still parts it
  // from its value.
  EXPECT_EQ(settings_label_line("Permission bypass", term::Span("Off")).spans[0].content,
            "  Permission bypass ");
  // Two blanks and 14 letters fill the 16 columns exactly, so the blank after them is the one that
  // keeps the value apart.
  EXPECT_EQ(settings_label_line("Fourteen chars", term::Span("x")).spans[0].content,
            "  Fourteen chars ");
}

// The level is not parsed: the words count anywhere in the line, in upper case, with ERROR ahead
// of WARN. So a WARN line that quotes ERROR takes the error colour, and an INFO line that mentions
// WARNING takes the warning one.
TEST(DrawLogLines, ColourBySubstring) {
  struct Case {
    const char* line;
    term::Style want;
  } cases[] = {
      {"2026-11-10T08:15:30.123456Z ERROR tessild: dial failed", error()},
      {"2026-11-10T08:15:30.123456Z  WARN tessild: slow", warning()},
      {"2026-11-10T08:15:30.123456Z  INFO tessild: saw WARNING from agent", warning()},
      {"2026-11-10T08:15:30.123456Z  WARN tessild: ERROR text inside", error()},
      {"2026-11-10T08:15:30.123456Z  INFO tessild: error and warn in lower case", muted()},
      {"2026-11-10T08:15:30.123456Z DEBUG tessild: fine", muted()},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    auto line = style_log_line(c.line);
    ASSERT_EQ(line.spans.size(), 1u);
    EXPECT_EQ(line.spans[0].content, c.line);
    EXPECT_EQ(line.spans[0].style, c.want) << c.line;
    texts.emplace_back(c.line);
  }
  auto lines = styled_log_lines(texts);
  ASSERT_EQ(lines.size(), std::size(cases));
  EXPECT_EQ(lines[2].spans[0].style, warning());
}

}  // namespace
}  // namespace tessild::tui::draw
