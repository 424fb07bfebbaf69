#include "http/proxy.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace tessild::http {
namespace {

using test_support::ScopedEnv;

// Each row as libcurl 7.88 decides it for a list it is given: the rule the
// requests followed when curl matched the list itself.
TEST(BypassesProxy, NamesAddressesAndRangesAsCurlMatchesThem) {
  struct Case {
    const char* host;
    const char* exceptions;
    bool bypass;
  };
  const Case cases[] = {
      {"example.com", "", false},
      {"example.com", "*", true},
      {"example.com", " * ", false},  // "*" only as the whole list
      {"example.com", "*,", false},
      {"example.com", "*.example.com", false},  // no patterns, as curl
      {"example.com", "example.com", true},
      {"EXAMPLE.com", "example.COM", true},
      {"api.example.com", "example.com", true},
      {"api.example.com", ".example.com", true},
      {"example.com", ".example.com", true},
      {"badexample.com", "example.com", false},
      {"example.com.", "example.com", true},
      {"example.com", "example.com.", true},
      {"example.com", "..example.com", false},
      {"example.com", ".", false},
      {"example.com", "other.org, example.com", true},
      {"example.com", "other.org\texample.com", true},
      {"example.com", "other.org,,", false},
      {"example.com", "example.com:443", false},  // a port is part of the name
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "localhost", false},
      {"127.0.0.2", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1:80", false},
      {"127.0.0.1", "127.0.0.1.example.com", false},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"10.1.2.3", "10.0.0.0/33", false},
      {"10.1.2.3", "10.0.0.0/x", false},
      {"10.1.2.3", "10.0.0.0/8x", true},  // the leading digits count
      {"10.1.2.3", "10.1.2.3/", true},    // no bits: the address itself
      {"10.1.2.3", "10.1.2.3/x", true},
      {"10.1.2.3", "0.0.0.0/0", false},  // 0 bits: the address itself
      {"10.1.2.3", "10.1.2.3/0", true},
      {"10.1.2.3", "10.1.2.3/32", true},
      {"10.1.2.3", "10.1.2.3/-8", false},
      // Before the bits, C's white space is skipped, and no byte past ASCII.
      {"10.1.2.3", "10.0.0.0/\v\f\n\r8", true},
      {"10.1.2.3",
       "10.0.0.0/\xA0"
       "8",
       false},
      // IPv6 addresses are compared as text.
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"::1", "[::1]", false},
      {"::1", "0:0::1", false},
      {"::1", "::1/128", false},
      {"::1", "::/0", false},
      {"fd00::5", "fd00::/8", false},
      {"FD00::5", "fd00::5", true},
      {"::1", "127.0.0.1/8", false},
      {"::ffff:127.0.0.1", "127.0.0.1", false},
      {"::1", "[::1]:80", false},
      {"", "*", false},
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
  EXPECT_EQ(proxy_for("http", "http://gateway.example/x"), "http://plain:1");
  EXPECT_EQ(proxy_for("https", "https://gateway.example/x"), "http://secure:2");
  EXPECT_EQ(proxy_for("https", "https://api.inside.example/x"), std::nullopt);
  EXPECT_EQ(proxy_for("https", "wss://api.inside.example:8443/runtime/ws"), std::nullopt);
}

// The host is looked up as curl would address it, not as it is written.
TEST(ProxyFor, TheHostIsReadAsCurlReadsIt) {
  ScopedEnv https("https_proxy", "http://secure:2");
  ScopedEnv upper_https("HTTPS_PROXY", std::nullopt);
  ScopedEnv all("all_proxy", std::nullopt);
  ScopedEnv upper_all("ALL_PROXY", std::nullopt);
  ScopedEnv upper_no("NO_PROXY", std::nullopt);
  struct Case {
    const char* exceptions;
    const char* url;
    bool direct;
  };
  const Case cases[] = {
      {"127.0.0.1", "https://127.1/", true},
      {"127.0.0.1", "https://2130706433:8443/", true},
      {"127.1", "https://127.1/", false},
      {"10.0.0.0/8", "https://012.1.2.3/", true},  // octal: 10.1.2.3
      {"example.com", "https://ex%61mple.com/", true},
      {"::1", "https://[0:0::1]:8443/", true},
      {"fe80::1", "https://[fe80::1%25lo]/", true},
      {"example.com", "https://user:pw@example.com/", true},
      {"example.com", "wss://example.com/runtime/ws", true},
  };
  for (const auto& c : cases) {
    ScopedEnv no("no_proxy", c.exceptions);
    EXPECT_EQ(proxy_for("https", c.url),
              c.direct ? std::nullopt : std::optional<std::string>("http://secure:2"))
        << c.url << " against " << c.exceptions;
  }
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
      // Port 0 is read as written; the connection to it is what fails.
      {"http://proxy.example:0", ProxyAddress{"proxy.example", 0, {}, "", "proxy.example:0"}},
      {"http://proxy.example:65535",
       ProxyAddress{"proxy.example", 65535, {}, "", "proxy.example:65535"}},
      {"http://proxy.example:65536", std::nullopt},
      {"http://us er:pw@proxy.example", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_proxy_url(c.url);
    if (c.address) {
      ASSERT_TRUE(read) << c.url << ": " << read.error().what();
      EXPECT_EQ(*read, *c.address) << c.url;
    } else {
      ASSERT_FALSE(read) << c.url;
      EXPECT_EQ(read.error().kind(), Error::Kind::InvalidRequest) << c.url;
      EXPECT_EQ(read.error().what().find("pw"), std::string::npos) << read.error().what();
    }
  }
}

}  // namespace
}  // namespace tessild::http
