/*
 * Checks the steps from a configured API address to a WebSocket connection attempt, and how the
 * end of that attempt is reported. The API address is first rewritten as text into the gateway
 * address; prepare_link then takes that address and a token and yields either the connection
 * details or a ConnectOutcome. An outcome also says whether it is a refusal or an ordinary
 * failure. The tests share no state and can run in any order; most walk a table and attach the
 * input to each failure.
 */
#include "runtime/link.hpp"

#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace tessild::runtime {
namespace {

TEST(RuntimeWsUrl, TurnsTheApiUrlIntoTheGatewayUrl) {
  struct Case {
    const char* api;
    const char* url;
  };
  for (auto c : {
           Case{"https://h/", "wss://h/runtime/ws"},
           Case{"http://h:8080//", "ws://h:8080/runtime/ws"},
           Case{"wss://h", "wss://h/runtime/ws"},
           Case{"ftp://h/", "ftp://h/runtime/ws"},
           Case{"///", "/runtime/ws"},
           Case{"", "/runtime/ws"},
           // The whole text is searched, and only the first of each is replaced.
           Case{"http://p/?u=https://x", "ws://p/?u=wss://x/runtime/ws"},
           Case{"https://a/https://b", "wss://a/https://b/runtime/ws"},
       })
    EXPECT_EQ(runtime_ws_url(c.api), c.url) << c.api;
}

TEST(LinkPort, AWrittenPortElseTheSchemesOwn) {
  EXPECT_EQ(link_port(std::nullopt, true), 443);
  EXPECT_EQ(link_port(std::nullopt, false), 80);
  EXPECT_EQ(link_port(8443, true), 8443);
  // A written port wins even where it belongs to the other scheme: 443 without TLS stays 443 and
  // does not become 80.
  EXPECT_EQ(link_port(443, false), 443);
}

TEST(PrepareLink, ReadsWhereTheAttemptGoes) {
  struct Case {
    const char* url;
    bool tls;
    HostKind kind;
    const char* host;
    std::uint16_t port;
    const char* host_header;
    const char* target;
  };
  for (auto c : {
           Case{"wss://h.example/runtime/ws", true, HostKind::Name, "h.example", 443, "h.example",
                "/runtime/ws"},
           Case{"ws://h/runtime/ws", false, HostKind::Name, "h", 80, "h", "/runtime/ws"},
           Case{"WSS://h:8443/x", true, HostKind::Name, "h", 8443, "h:8443", "/x"},
           // The user part never reaches the Host header; the query stays, the fragment goes.
           Case{"ws://u:pw@h:81/p?q=1&r=%2F#frag", false, HostKind::Name, "h", 81, "h:81",
                "/p?q=1&r=%2F"},
           Case{"ws://h", false, HostKind::Name, "h", 80, "h", "/"},
           Case{"ws://h?x", false, HostKind::Name, "h", 80, "h", "/?x"},
           Case{"ws://127.0.0.1:9/", false, HostKind::Ipv4, "127.0.0.1", 9, "127.0.0.1:9", "/"},
           Case{"wss://[::1]/r", true, HostKind::Ipv6, "::1", 443, "[::1]", "/r"},
           Case{"ws://h%2Dx/", false, HostKind::Name, "h-x", 80, "h%2Dx", "/"},
           // Port 0 is kept as written, and its digits as they stand.
           Case{"ws://h:0/", false, HostKind::Name, "h", 0, "h:0", "/"},
           Case{"ws://h:065535/", false, HostKind::Name, "h", 65535, "h:065535", "/"},
           Case{"ws://h:0000000000000000000000080/", false, HostKind::Name, "h", 80,
                "h:0000000000000000000000080", "/"},
       }) {
    SCOPED_TRACE(c.url);
    auto t = prepare_link(c.url, "tok");
    // The lines below dereference t, so a failed parse has to end the test here.
    ASSERT_TRUE(t) << t.error().describe();
    EXPECT_EQ(t->tls, c.tls);
    EXPECT_EQ(t->host_kind, c.kind);
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->host_header, c.host_header);
    EXPECT_EQ(t->target, c.target);
  }
}

// Two kinds of error are kept apart. A missing host, a scheme other than ws or wss, or a token
// unfit for a header is an InvalidRequest and a refusal; a URL that cannot be parsed is Failed and
// not a refusal. The host is checked before the scheme: "/runtime/ws" lacks both and is told as
// having no host, while "//host/runtime/ws" is told as a bad scheme.
TEST(PrepareLink, RefusesWhatCanNeverWork) {
  struct Case {
    const char* url;
    const char* token;
    // Null stands for a URL that does not parse: the outcome must then be Failed, with its wording
    // left open.
    const char* outcome;  // describe()
  };
  // The table keeps only c_str() pointers, so these strings must stay alive and unchanged until
  // the loop ends.
  const std::string no_host = "InvalidRequest: " + std::string(kNoHost);
  const std::string scheme = "InvalidRequest: " + std::string(kBadScheme);
  const std::string credential = "InvalidRequest: " + std::string(kBadCredential);
  for (auto c : {
           Case{"ws:///x", "t", no_host.c_str()},
           Case{"/runtime/ws", "t", no_host.c_str()},
           Case{"ws:x", "t", no_host.c_str()},
           Case{"ftp://127.0.0.1:1/", "t", scheme.c_str()},
           // Found before any traffic, though a port is written.
           Case{"https://host:8443/runtime/ws", "t", scheme.c_str()},
           Case{"//host/runtime/ws", "t", scheme.c_str()},
           Case{"ws://h/", "tok\n", credential.c_str()},
           Case{"ws://h/", "tok\r\nx: y", credential.c_str()},
           Case{"ws://h/", "\x7f", credential.c_str()},
           Case{"ws://h/", "\x01", credential.c_str()},
           Case{"ws://a b/", "t", nullptr},
           Case{"ws://h:99999/", "t", nullptr},
           Case{"ws://h:65536/", "t", nullptr},
           Case{"ws://h:0000000000000000000065536/", "t", nullptr},
           Case{"ws://h:8\xD9\xA0/", "t", nullptr},  // an Arabic-Indic digit
           Case{"ws://h%00x/", "t", nullptr},
       }) {
    SCOPED_TRACE(c.url);
    auto t = prepare_link(c.url, c.token);
    ASSERT_FALSE(t);
    if (c.outcome) {
      EXPECT_EQ(t.error().describe(), c.outcome);
      EXPECT_TRUE(t.error().is_refusal());
    } else {
      EXPECT_TRUE(std::holds_alternative<Failed>(t.error())) << t.error().describe();
      EXPECT_FALSE(t.error().is_refusal());
    }
  }
}

// Tab is the one control character shown to pass; newline, 0x01 and 0x7f are refused above. Bytes
// beyond ASCII and an empty token pass too.
TEST(PrepareLink, TokensThatAreHeaderValuesPass) {
  for (const char* token : {"a\tb", "\xc3\xa9", "", "tshk_abc DEF~"})
    EXPECT_TRUE(prepare_link("ws://h/", token)) << token;
}

// Among the rejected upgrades, the 4xx codes are refusals except 408 and 429, while 200, 302 and
// the 5xx codes are not. The text is built from the code alone: the server's own phrase "x" for
// 403 is dropped in favour of "Forbidden", and a code without a standard phrase gets a fixed
// placeholder.
TEST(ConnectOutcome, RefusalsAndTheirDebugForm) {
  struct Case {
    ConnectOutcome outcome;
    bool refusal;
    const char* text;
  };
  Case cases[] = {
      {UpgradeRejected{401, "Unauthorized", {}}, true, "UpgradeRejected: 401 Unauthorized"},
      {UpgradeRejected{403, "x", {}}, true, "UpgradeRejected: 403 Forbidden"},
      {UpgradeRejected{404, "", {}}, true, "UpgradeRejected: 404 Not Found"},
      {UpgradeRejected{499, "", {}}, true, "UpgradeRejected: 499 <unknown status code>"},
      {UpgradeRejected{408, "", {}}, false, "UpgradeRejected: 408 Request Timeout"},
      {UpgradeRejected{429, "", {}}, false, "UpgradeRejected: 429 Too Many Requests"},
      {UpgradeRejected{503, "", {}}, false, "UpgradeRejected: 503 Service Unavailable"},
      {UpgradeRejected{302, "", {}}, false, "UpgradeRejected: 302 Found"},
      {UpgradeRejected{200, "", {}}, false, "UpgradeRejected: 200 OK"},
      {UpgradeRejected{500, "", {}}, false, "UpgradeRejected: 500 Internal Server Error"},
      {InvalidRequest{"why"}, true, "InvalidRequest: why"},
      {Failed{"Connection refused"}, false, "Failed: Connection refused"},
      {TimedOut{}, false, "TimedOut"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.outcome.describe(), c.text);
    EXPECT_EQ(c.outcome.is_refusal(), c.refusal) << c.text;
  }
}

TEST(ServerName, DnsNamesOnly) {
  for (const char* name : {"localhost", "a.example", "a-b.c_d.example.", "x1", "EXAMPLE.COM"})
    EXPECT_TRUE(is_server_dns_name(name)) << name;
  // A DNS label holds at most 63 bytes, so 64 is the shortest length that must fail.
  const std::string long_label(64, 'a');
  const std::string long_name = std::string(250, 'a') + ".com";
  for (const std::string& name : {std::string(""), std::string("."), std::string("a..b"),
                                  std::string(".a"), std::string("a b"), std::string("a/b"),
                                  std::string("\xc3\xa9.example"), long_label, long_name})
    EXPECT_FALSE(is_server_dns_name(name)) << name;
}

}  // namespace
}  // namespace tessild::runtime
