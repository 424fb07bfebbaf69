/*
 * Checks which log records get through and how they are laid out as text. A filter is parsed from
 * directives and set for the whole process, as are the sinks, so the tests depend on ScopedCapture
 * removing its sink when it goes out of scope. Records made while a capture is alive are looked up
 * by level, target and message, and format_line() turns them into a line.
 */
#include "base/log.hpp"
#include "support/log_capture.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tessild::log {
namespace {

using test_support::ScopedCapture;

TEST(LogFilter, DirectivesMatchTargetPrefixesMostSpecificFirst) {
  // The bare level is the fallback for targets that no prefix matches. daemon::y takes debug from
  // its parent, while daemon::x has a longer match and is held to error, so its warning is turned
  // away.
  auto f = Filter::parse("warn,tessild::daemon=debug,tessild::daemon::x=error");
  ASSERT_TRUE(f);
  struct Case {
    Level level;
    const char* target;
    bool enabled;
  } cases[] = {
      {Level::Info, "tessild::runtime", false},   {Level::Warn, "tessild::runtime", true},
      {Level::Debug, "tessild::daemon", true},    {Level::Trace, "tessild::daemon", false},
      {Level::Debug, "tessild::daemon::y", true}, {Level::Warn, "tessild::daemon::x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.target;
  EXPECT_TRUE(Filter::info().enabled(Level::Info, "anything"));
  EXPECT_FALSE(Filter::info().enabled(Level::Debug, "anything"));
  // An unknown level word gives no filter at all, rather than one with a default level.
  EXPECT_FALSE(Filter::parse("daemon=loud"));
  EXPECT_FALSE(Filter::parse(""));
}

// What is enabled follows every change of filter and sinks, as no record
// is let through or turned away by what was set before.
TEST(LogCapture, EnabledFollowsTheFilterAndTheSinks) {
  EXPECT_FALSE(enabled(Level::Error, "tessild::x")) << "no sink";
  {
    ScopedCapture capture("warn,tessild::x=trace");
    // The same targets return under looser and stricter filters, so a decision remembered from an
    // earlier filter would show up as a wrong answer. A target without a level, as in the sixth
    // case, lets everything through down to Trace.
    struct Case {
      const char* filter;
      Level level;
      const char* target;
      bool enabled;
    } cases[] = {
        {"warn,tessild::x=trace", Level::Trace, "tessild::x", true},
        {"warn,tessild::x=trace", Level::Debug, "tessild::y", false},
        {"warn", Level::Trace, "tessild::x", false},
        {"warn", Level::Warn, "tessild::x", true},
        {"error", Level::Warn, "tessild::x", false},
        {"tessild::x", Level::Trace, "tessild::x", true},
        {"trace", Level::Trace, "tessild::y", true},
    };
    int n = 0;
    for (const auto& c : cases) {
      set_filter(*Filter::parse(c.filter));
      EXPECT_EQ(enabled(c.level, c.target), c.enabled) << c.filter << " " << c.target;
      // The record itself goes the same way.
      std::string probe = "probe " + std::to_string(++n);
      // Called even when enabled() said no, so the filter has to hold on this path too.
      emit(c.level, c.target, probe);
      EXPECT_EQ(capture.find(c.level, c.target, probe).size(), c.enabled ? 1u : 0u)
          << c.filter << " " << c.target;
    }
  }
  // The filter now lets everything through, so only the missing sink can make the answer false.
  set_filter(*Filter::parse("trace"));
  EXPECT_FALSE(enabled(Level::Error, "tessild::x")) << "the sink is gone";
  ScopedCapture again("trace");
  EXPECT_TRUE(enabled(Level::Trace, "tessild::x")) << "a sink again";
}

TEST(LogCapture, RecordCarriesFieldsAndSpan) {
  ScopedCapture capture("info");
  Span span("handle_event", {{"event_id", "ev-7"}});
  // Values given as a bool and a number are read back as text below. The span's own fields are
  // kept apart and are reached through span_field().
  span.info("tessild::daemon", "skipping trigger", {{"skipped", true}, {"bound_agents", 3}});
  debug("tessild::daemon", "filtered out");

  auto found = capture.find(Level::Info, "tessild::daemon", "skipping trigger");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].field("skipped"), "true");
  EXPECT_EQ(found[0].field("bound_agents"), "3");
  EXPECT_EQ(found[0].span_field("event_id"), "ev-7");
  EXPECT_TRUE(capture.find(Level::Debug, "tessild::daemon", "filtered out").empty());

  // The time takes 26 characters before its Z, so the Z is at offset 26. Two blanks follow: the
  // separator and the padding of INFO to five columns. The size check keeps substr() from throwing
  // on a line that is too short.
  auto line = format_line(found[0]);
  // "2026-11-10T08:15:30.123456Z  INFO handle_event{event_id=ev-7}: tessild::daemon: ..."
  EXPECT_EQ(line.size() > 28 ? line.substr(26, 7) : "", "Z  INFO");
  EXPECT_NE(line.find(" handle_event{event_id=ev-7}: tessild::daemon: skipping trigger "
                      "skipped=true bound_agents=3"),
            std::string::npos)
      << line;
}

TEST(LogLine, ColourWrapsOnlyTheLevelWord) {
  ScopedCapture capture("trace");
  warn("tessild::t", "careful");
  error("tessild::t", "broken");
  auto warned = capture.find(Level::Warn, "tessild::t", "careful");
  auto failed = capture.find(Level::Error, "tessild::t", "broken");
  ASSERT_EQ(warned.size(), 1u);
  ASSERT_EQ(failed.size(), 1u);
  const std::string plain = format_line(warned[0]);
  // The first 28 characters are the time and one blank, which stay uncoloured. The padding of WARN
  // falls inside the colour, so the visible columns match those of the plain line.
  const std::string coloured = format_line(warned[0], true);
  // The time, then the padded level word inside its colour, then the rest.
  EXPECT_EQ(coloured.substr(0, 28), plain.substr(0, 28));
  EXPECT_EQ(coloured.substr(28), "\x1b[33m WARN\x1b[0m tessild::t: careful");
  EXPECT_EQ(plain.substr(28), " WARN tessild::t: careful");
  // ERROR already fills the five columns, so no blank comes between the colour code and the word.
  EXPECT_NE(format_line(failed[0], true).find("\x1b[31mERROR\x1b[0m tessild::t: broken"),
            std::string::npos);
}

}  // namespace
}  // namespace tessild::log
