/*
 * Checks how written text becomes lines, which lines a full buffer keeps, what a snapshot holds,
 * and how logging is set up from the environment. The plain cases put text in with
 * log_buffer_write and read it back with log_buffer_lines. One case runs writers and a reader at
 * once on a shared buffer. The logging cases call init_logging inside death-test children, which
 * report back through their exit code or stderr.
 */
#include "tui/log_buffer.hpp"

#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"

namespace tessild::tui {
namespace {

using Lines = std::vector<std::string>;

TEST(LogBuffer, WritesBecomeLines) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    Lines lines;
  } cases[] = {
      {"line breaks split a record",
       {"2026 INFO t: first\nsecond\n"},
       {"2026 INFO t: first", "second"}},
      {"blank lines dropped, leading blanks kept",
       {"a\n\n   \n\t \u3000\n  b  \n"},
       {"a", "  b  "}},
      {"CR before LF goes", {"a\r\nb"}, {"a", "b"}},
      {"CR elsewhere stays", {"a\rb\n"}, {"a\rb"}},
      {"no final line end", {"a\nb", "c"}, {"a", "b", "c"}},
      {"invalid UTF-8", {"x\xff y\n"}, {"x\uFFFD y"}},
      {"empty write", {""}, {}},
  };
  for (const auto& c : cases) {
    LogBuffer buffer;
    for (const auto& w : c.writes) log_buffer_write(buffer, w);
    EXPECT_EQ(log_buffer_lines(buffer, 100), c.lines) << c.name;
  }
}

TEST(LogBuffer, KeepsTheNewest500) {
  LogBuffer buffer;
  for (int i = 0; i < 501; ++i) log_buffer_write(buffer, fmt::format("line {}\n", i));
  auto lines = log_buffer_lines(buffer, 1000);
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), "line 1");
  EXPECT_EQ(lines.back(), "line 500");

  std::string big;
  // A single write may exceed the limit by itself: of 600 lines the first 100 go, which leaves
  // "big 100" in front.
  for (int i = 0; i < 600; ++i) big += fmt::format("big {}\n", i);
  log_buffer_write(buffer, big);
  lines = log_buffer_lines(buffer, 1000);
  EXPECT_EQ(lines.front(), "big 100");
  EXPECT_EQ(lines.back(), "big 599");
}

TEST(LogBuffer, SnapshotsTakeTheNewestOldestFirst) {
  LogBuffer buffer;
  log_buffer_write(buffer, "a\nb\nc\n");
  EXPECT_EQ(log_buffer_lines(buffer, 10), (Lines{"a", "b", "c"}));
  EXPECT_EQ(log_buffer_lines(buffer, 2), (Lines{"b", "c"}));
  EXPECT_EQ(log_buffer_lines(buffer, 0), Lines{});
  // A copy shares its lines with the original, so what is written through one shows in the other.
  LogBuffer same = buffer;
  log_buffer_write(same, "d\n");
  EXPECT_EQ(log_buffer_lines(buffer, 1), Lines{"d"});
}

TEST(LogBuffer, ASnapshotNeverShowsPartOfARecord) {
  LogBuffer buffer;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  // 8 writers of 2000 three-line records give 48000 lines, far past the limit, so the final count
  // is exactly 500.
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int n = 0; n < 2000; ++n)
        log_buffer_write(buffer,
                         fmt::format("{}.{} one\n{}.{} two\n{}.{} three\n", t, n, t, n, t, n));
    });
  std::thread reader([&] {
    while (!stop) {
      auto lines = log_buffer_lines(buffer, 500);
      if (lines.size() < 3) continue;
      // The newest line names the record, for example "3.17". The check goes from the newest end
      // because 500 is not a multiple of 3, so the oldest record may have lost lines to the limit.
      auto id = lines.back().substr(0, lines.back().find(' '));
      ASSERT_EQ(lines.back(), id + " three");
      ASSERT_EQ(lines[lines.size() - 2], id + " two");
      ASSERT_EQ(lines[lines.size() - 3], id + " one");
    }
  });
  // The reader is stopped after the writers have ended, so it overlaps them throughout; both joins
  // come before the buffer goes out of scope.
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(log_buffer_lines(buffer, 1000).size(), 500u);
}

// init_logging holds for the whole process, so each case runs in a child.
struct FilterCase {
  const char* name;
  std::optional<std::string> filter;
  bool no_color;
  bool debug_daemon, info_other, warn_other;
};

// Runs in the child. The variables must be set before init_logging, and the result leaves as the
// exit code, since a failed expectation in the child would not reach the parent.
void check_logging(const FilterCase& c) {
  if (c.filter)
    ::setenv("TESSILD_LOG", c.filter->c_str(), 1);
  else
    ::unsetenv("TESSILD_LOG");
  if (c.no_color)
    ::setenv("NO_COLOR", "1", 1);
  else
    ::unsetenv("NO_COLOR");
  LogBuffer buffer = init_logging();
  log::debug("tessild::daemon", "debug daemon");
  log::info("tessild::update", "info other", {{"error", "multi\nline"}});
  log::warn("tessild::update", "warn other");
  std::string all;
  for (const auto& line : log_buffer_lines(buffer, 10)) all += line + "\n";
  bool ok = (all.find("debug daemon") != std::string::npos) == c.debug_daemon &&
            (all.find("info other") != std::string::npos) == c.info_other &&
            (all.find("warn other") != std::string::npos) == c.warn_other &&
            all.find('\x1b') == std::string::npos;
  // The line break inside the value made two lines in the buffer; the loop above joined them again
  // with '\n', so one search spans both.
  if (c.info_other)
    ok = ok &&
         all.find(" INFO tessild::update: info other error=multi\nline\n") != std::string::npos;
  std::fprintf(stderr, "%s", all.c_str());
  std::_Exit(ok ? 0 : 1);
}

TEST(LogBufferDeathTest, InitLoggingFilters) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An unset, invalid or non-UTF-8 filter gives the same result: info and warn pass, debug does
  // not.
  const FilterCase cases[] = {
      {"unset", std::nullopt, false, false, true, true},
      {"bare level", "debug", true, true, true, true},
      {"targets", "tessild::daemon=debug,warn", false, true, false, true},
      {"invalid directive", "x=", true, false, true, true},
      {"not UTF-8", "debug\xff", false, false, true, true},
  };
  for (const auto& c : cases)
    EXPECT_EXIT(check_logging(c), testing::ExitedWithCode(0), "") << c.name;
}

TEST(LogBufferDeathTest, SecondInitLoggingStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        (void)init_logging();
        (void)init_logging();
      },
      "Unable to install global subscriber");
}

}  // namespace
}  // namespace tessild::tui
