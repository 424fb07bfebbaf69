#include <gtest/gtest.h>

#include "http/redirect.hpp"
#include "http/url.hpp"

namespace tessild::http {
namespace {

using redirect::decide;
using redirect::Hop;
using redirect::Stop;

TEST(Redirect, NoPolicyHandsEveryAnswerBack) {
  for (int status : {301, 302, 303, 307, 308})
    EXPECT_TRUE(
        std::holds_alternative<Stop>(decide({}, 0, "GET", "http://a/x", status, "http://b/y")));
}

TEST(Redirect, Decisions) {
  struct Case {
    const char* what;
    std::string method;
    std::string url;
    int status;
    std::optional<std::string> location;
    // The hop expected, or nothing for Stop.
    std::optional<Hop> hop;
  };
  Case cases[] = {
      {"relative, same origin", "GET", "http://a:8/x/y", 302, "z?q=1",
       Hop{"GET", "http://a:8/x/z?q=1", false, false}},
      {"absolute, other host", "GET", "http://a/x", 301, "http://b/y",
       Hop{"GET", "http://b/y", false, true}},
      {"other port", "GET", "http://a/x", 307, "http://a:81/x",
       Hop{"GET", "http://a:81/x", false, true}},
      {"http to https", "GET", "http://a/x", 308, "https://a/x",
       Hop{"GET", "https://a/x", false, true}},
      {"303 turns POST into GET", "POST", "http://a/x", 303, "/y",
       Hop{"GET", "http://a/y", true, false}},
      {"302 turns POST into GET", "POST", "http://a/x", 302, "/y",
       Hop{"GET", "http://a/y", true, false}},
      {"307 keeps POST", "POST", "http://a/x", 307, "/y", Hop{"POST", "http://a/y", false, false}},
      {"308 keeps PUT", "PUT", "http://a/x", 308, "/y", Hop{"PUT", "http://a/y", false, false}},
      {"303 keeps HEAD", "HEAD", "http://a/x", 303, "/y", Hop{"HEAD", "http://a/y", false, false}},
      {"fragment dropped", "GET", "http://a/x", 302, "/y#frag",
       Hop{"GET", "http://a/y", false, false}},
      {"userinfo kept on the same origin", "GET", "https://u:p@a/x", 302, "/y",
       Hop{"GET", "https://u:p@a/y", false, false}},
      {"no Location", "GET", "http://a/x", 302, std::nullopt, std::nullopt},
      {"304 is no redirect", "GET", "http://a/x", 304, "/y", std::nullopt},
      {"300 is not followed", "GET", "http://a/x", 300, "/y", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = decide({10}, 0, c.method, c.url, c.status, c.location);
    if (!c.hop) {
      EXPECT_TRUE(std::holds_alternative<Stop>(d)) << c.what;
      continue;
    }
    auto* hop = std::get_if<Hop>(&d);
    ASSERT_TRUE(hop) << c.what;
    EXPECT_EQ(hop->method, c.hop->method) << c.what;
    EXPECT_EQ(hop->url, c.hop->url) << c.what;
    EXPECT_EQ(hop->drop_body, c.hop->drop_body) << c.what;
    EXPECT_EQ(hop->cross_origin, c.hop->cross_origin) << c.what;
  }
}

TEST(Redirect, Refusals) {
  auto error_of = [](redirect::Decision d) {
    auto* e = std::get_if<Error>(&d);
    return e ? e->what() : std::string("(no error)");
  };
  EXPECT_EQ(error_of(decide({10}, 10, "GET", "http://a/x", 302, "/y")),
            "too many redirects (more than 10) from http://a/x");
  EXPECT_TRUE(std::holds_alternative<Hop>(decide({10}, 9, "GET", "http://a/x", 302, "/y")));
  EXPECT_EQ(error_of(decide({10}, 0, "GET", "https://u:secret@a/x", 302, "http://b/")),
            "the redirect from https://a/x cannot be followed: it leads from https to http");
  EXPECT_EQ(error_of(decide({10}, 0, "GET", "http://a/x", 302, "file:///etc/passwd")),
            "the redirect from http://a/x cannot be followed: only http and https addresses are "
            "supported");
  EXPECT_EQ(error_of(decide({10}, 0, "GET", "http://a/x", 302, "http://[bad")),
            "the redirect from http://a/x cannot be followed: its location is not a valid address");
}

TEST(DisplayUrl, DropsUserInformation) {
  EXPECT_EQ(display_url("https://ops:s3cret@host:8/m?q#f"), "https://host:8/m?q#f");
  EXPECT_EQ(display_url("https://host/m"), "https://host/m");
  EXPECT_EQ(display_url("/agent-sessions"), "/agent-sessions");
  EXPECT_EQ(display_url("http://us er:pa ss@host/x y"), "http://host/x y");
}

TEST(RequestOrigin, OnlyAbsoluteHttpAndHttps) {
  auto origin = request_origin("HTTPS://Example.COM/x");
  ASSERT_TRUE(origin);
  EXPECT_EQ(*origin, (Origin{"https", "example.com", 443}));
  EXPECT_EQ(request_origin("http://127.0.0.1:5/")->port, 5);
  EXPECT_FALSE(request_origin("/agent-sessions"));
  EXPECT_FALSE(request_origin("ftp://host/x"));
  EXPECT_FALSE(request_origin("http:///x"));
  EXPECT_FALSE(request_origin("http://host:99999/"));
  // A request refuses port 0, which the other readers of port digits keep.
  EXPECT_EQ(request_origin("http://host:65535/")->port, 65535);
  EXPECT_EQ(request_origin("http://host:00080/")->port, 80);
  EXPECT_FALSE(request_origin("http://host:65536/"));
  EXPECT_FALSE(request_origin("http://host:0/"));
  EXPECT_FALSE(request_origin("http://host:000/"));
}

}  // namespace
}  // namespace tessild::http
