#include "http/proxy.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace tessild::http {
namespace {

using test_support::ScopedEnv;

TEST(BypassesProxy, NamesAddressesAndRanges) {
  struct Case {
    const char* host;
    const char* exceptions;
    bool bypass;
  };
  const Case cases[] = {
      {"example.com", "", false},
      {"example.com", "*", true},
      {"example.com", " * ", true},
      {"example.com", "*.example.com", false},  // no patterns, as curl
      {"example.com", "example.com", true},
      {"EXAMPLE.com", "example.COM", true},
      {"api.example.com", "example.com", true},
      {"api.example.com", ".example.com", true},
      {"example.com", ".example.com", true},
      {"badexample.com", "example.com", false},
      {"example.com.", "example.com", true},
      {"example.com", "other.org, example.com", true},
      {"example.com", "other.org\texample.com", true},
      {"example.com", "other.org,,", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "localhost", false},
      {"127.0.0.2", "127.0.0.1", false},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"10.1.2.3", "10.0.0.0/33", false},
      {"10.1.2.3", "10.0.0.0/x", false},
      {"10.1.2.3", "0.0.0.0/0", true},
      {"::1", "::1", true},
      {"[::1]", "[::1]", true},
      {"fd00::5", "fd00::/8", true},
      {"fe80::5", "fd00::/8", false},
      {"::1", "127.0.0.1/8", false},
      {"127.0.0.1", "127.0.0.1.example.com", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bypasses_proxy(c.host, c.exceptions), c.bypass)
        << c.host << " against \"" << c.exceptions << "\"";
}

TEST(ProxyFor, TheSchemesVariableUnlessTheHostIsAnException) {
  ScopedEnv http("http_proxy", "http://plain:1");
  ScopedEnv https("https_proxy", "http://secure:2");
  ScopedEnv upper_http("HTTP_PROXY", std::nullopt);
  ScopedEnv upper_https("HTTPS_PROXY", std::nullopt);
  ScopedEnv all("all_proxy", std::nullopt);
  ScopedEnv upper_all("ALL_PROXY", std::nullopt);
  ScopedEnv no("no_proxy", "inside.example");
  ScopedEnv upper_no("NO_PROXY", std::nullopt);
  EXPECT_EQ(proxy_for("http", "gateway.example"), "http://plain:1");
  EXPECT_EQ(proxy_for("https", "gateway.example"), "http://secure:2");
  EXPECT_EQ(proxy_for("https", "api.inside.example"), std::nullopt);
}

TEST(ReadProxyUrl, HostPortAndCredentials) {
  struct Case {
    const char* url;
    std::optional<ProxyAddress> address;  // none: refused
  };
  const Case cases[] = {
      {"http://proxy.example:3128",
       ProxyAddress{"proxy.example", 3128, {}, "", "proxy.example:3128"}},
      {"proxy.example:3128", ProxyAddress{"proxy.example", 3128, {}, "", "proxy.example:3128"}},
      {"http://proxy.example", ProxyAddress{"proxy.example", 1080, {}, "", "proxy.example:1080"}},
      {"HTTP://proxy.example:8080/",
       ProxyAddress{"proxy.example", 8080, {}, "", "proxy.example:8080"}},
      {"http://u%40x:p%3Aw@127.0.0.1:8", ProxyAddress{"127.0.0.1", 8, "u@x", "p:w", "127.0.0.1:8"}},
      {"http://user@[::1]:9", ProxyAddress{"::1", 9, "user", "", "[::1]:9"}},
      {"https://proxy.example:443", std::nullopt},
      {"socks5://proxy.example:1080", std::nullopt},
      {"http://:8080", std::nullopt},
      {"http://proxy.example:70000", std::nullopt},
      {"http://us er:pw@proxy.example", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_proxy_url(c.url);
    if (c.address) {
      ASSERT_TRUE(read) << c.url << ": " << read.error();
      EXPECT_EQ(*read, *c.address) << c.url;
    } else {
      ASSERT_FALSE(read) << c.url;
      EXPECT_EQ(read.error().find("pw"), std::string::npos) << read.error();
    }
  }
}

}  // namespace
}  // namespace tessild::http
