/*
 * Tests which proxy settings are taken from the environment. A scheme's own variable comes before
 * all_proxy, and the lower-case spelling before the upper-case one. The fixture starts each test
 * without any of these variables, so the settings of the machine running it have no effect.
 */
#include "platform/network.hpp"

#include <stdlib.h>

#include <deque>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace tessild::platform {
namespace {

// Clears the proxy variables for the test and puts them back after it.
class ProxyEnv : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  ProxyEnv() {
    for (const char* name : kNames) cleared_.emplace_back(name, std::nullopt);
  }
  // Drops what the previous row set. The original values stay in cleared_ until the fixture ends.
  static void clear() {
    for (const char* name : kNames) ::unsetenv(name);
  }
  // A deque constructs its elements in place and does not move them as it grows, which a vector
  // would do.
  std::deque<test_support::ScopedEnv> cleared_;
};

TEST_F(ProxyEnv, TheSchemesOwnVariableThenAllProxy) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> set;
    std::optional<std::string> http;
    std::optional<std::string> https;
  };
  // In the last row http_proxy is set but empty: that means no proxy for http and does not fall
  // through to all_proxy, which still serves https.
  Case cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{{"http_proxy", "http://p:1"}}, "http://p:1", std::nullopt},
      {{{"HTTP_PROXY", "http://P:1"}, {"http_proxy", "http://p:1"}}, "http://p:1", std::nullopt},
      {{{"HTTPS_PROXY", "http://s:2"}}, std::nullopt, "http://s:2"},
      {{{"all_proxy", "http://a:3"}, {"https_proxy", "http://s:2"}}, "http://a:3", "http://s:2"},
      {{{"ALL_PROXY", "http://A:3"}}, "http://A:3", "http://A:3"},
      {{{"http_proxy", ""}, {"all_proxy", "http://a:3"}}, std::nullopt, "http://a:3"},
  };
  for (const auto& c : cases) {
    clear();
    for (const auto& [name, value] : c.set) ::setenv(name, value, 1);
    EXPECT_EQ(proxy_for_scheme("http"), c.http);
    EXPECT_EQ(proxy_for_scheme("https"), c.https);
  }
}

TEST_F(ProxyEnv, Exceptions) {
  EXPECT_EQ(proxy_exceptions(), "");
  ::setenv("NO_PROXY", "example.com", 1);
  EXPECT_EQ(proxy_exceptions(), "example.com");
  ::setenv("no_proxy", "localhost,127.0.0.1", 1);
  // NO_PROXY is still set here, so this shows the lower-case name winning.
  EXPECT_EQ(proxy_exceptions(), "localhost,127.0.0.1");
}

}  // namespace
}  // namespace tessild::platform
