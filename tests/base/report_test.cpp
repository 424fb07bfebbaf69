/*
 * Checks that an error keeps its root cause while sentences of context stack above it, both
 * through a failed Result and on a Report built by hand, and that its renderings put the newest
 * sentence first.
 */
#include "base/report.hpp"

#include <gtest/gtest.h>

namespace tessild {
namespace {

Result<int> parse_port(bool ok) {
  if (!ok) return fail("invalid port number");
  return 8080;
}

TEST(Report, ContextSentencesStackOverTheRootCause) {
  auto r = with_context(parse_port(false), "failed to read config at /x",
                        "tessild::config::ConfigError");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sentence(), "failed to read config at /x");
  EXPECT_EQ(r.error().root(), "invalid port number");
  EXPECT_EQ(r.error().type_name(), "tessild::config::ConfigError");
  EXPECT_TRUE(r.error().has_type("tessild::config::ConfigError"));
  EXPECT_EQ(fmt::format("{}", r.error()), "failed to read config at /x");
  // A Result that holds a value comes through with_context with that value, so the sentence given
  // here has no effect.
  EXPECT_EQ(with_context(parse_port(true), "unused").value(), 8080);
}

TEST(Report, RenderingsStartWithTheTopSentence) {
  Report r("connection refused");
  r.context("could not reach the service to list agents").context("daemon start failed");
  EXPECT_EQ(r.render_plain(),
            "\u25CF daemon start failed\n\u2570\u2574could not reach the service to list agents\n"
            "\u2570\u2574connection refused");
  auto detailed = r.render_detailed();
  // Only the first line and the presence of the root are pinned; the layout between them is left
  // open.
  EXPECT_EQ(detailed.substr(0, detailed.find('\n')), "daemon start failed");
  EXPECT_NE(detailed.find("connection refused"), std::string::npos);
  EXPECT_EQ(Report("alone").render_detailed(), "alone");
}

}  // namespace
}  // namespace tessild
