/*
 * Checks which address, headers and connection a request ends up with when an API client builds
 * it. Clients are made from settings that point at a fake service; a request made by the client
 * goes out through its http member, and the fake's log shows what arrived. The fixture numbers its
 * exchanges, so each one picks its own entry from that log. Further tests cover requests that
 * can't be built, pools shared between clients, and a redirect that leads to another server.
 */
#include <gtest/gtest.h>

#include "api/api_client.hpp"
#include "base/async/clock.hpp"
#include "support.hpp"

namespace tessild::api {
namespace {

using namespace testing;
namespace asio = boost::asio;

// The three URLs differ by default, so a client that picks the wrong one shows it in its base URL.
config::TessilApi service_at(const std::string& storage, const std::string& api = "http://api") {
  config::TessilApi urls;
  urls.storage_url = storage;
  urls.api_url = api;
  urls.web_url = "http://web";
  return urls;
}

TEST(ApiClient, ConstructorsPickTheirBaseUrl) {
  // All trailing slashes go: two from the storage URL, one from the API URL.
  auto urls = service_at("http://s//", "http://a/");
  std::string token = "tshk_abc";
  EXPECT_EQ(ApiClient::from_settings(urls, token, async::real_clock()).base_url, "http://s");
  EXPECT_EQ(ApiClient::from_settings(urls, token, async::real_clock()).token, "tshk_abc");
  EXPECT_EQ(ApiClient::from_api_settings(urls, token, async::real_clock()).base_url, "http://a");
  // Only with_client takes over the pool of the client it is given; from_settings makes one of its
  // own.
  http::Client shared({.clock = async::real_clock()});
  auto with = ApiClient::with_client(urls, token, shared);
  EXPECT_EQ(with.base_url, "http://s");
  EXPECT_TRUE(with.http.shares_pool_with(shared));
  EXPECT_FALSE(
      ApiClient::from_settings(urls, token, async::real_clock()).http.shares_pool_with(shared));
  EXPECT_EQ(PairingClient::from_settings(urls, async::real_clock()).base_url, "http://s");
  // Pairing has no token, so the header must be absent and not merely empty.
  EXPECT_FALSE(PairingClient::from_settings(urls, async::real_clock())
                   .request("POST", "/harness-pairings")
                   .headers.contains(kHarnessTokenHeader));
}

class ApiClientWire : public ::testing::Test {
 protected:
  // Sends the request and reads the body; gives the fake's record of it.
  Json exchange(const http::Client& client, http::Request request) {
    auto response = run(io_, client.send(std::move(request)));
    EXPECT_TRUE(response) << response.error().what();
    if (response) {
      // Reading the body to its end is also what lets the connection be used again, which the
      // tests on connection numbers depend on.
      EXPECT_EQ(run(io_, response->read_all()).value_or("(failed)"), "ok");
    }
    // sent_ is the position in the fake's log. A request that reaches fake_ by another way than
    // exchange would shift the count, and later calls would get the wrong record.
    return fake_.wait_for_request(++sent_).value_or(Json());
  }

  asio::io_context io_;
  int sent_ = 0;
  // The single rule names no path, so it answers whatever a test asks for.
  FakeService fake_ = start_fake(Json::array({Json{{"body", "ok"}}}));
};

TEST_F(ApiClientWire, HeadersOnTheWireWithATokenAndWithAnEmptyOne) {
  std::string host = "127.0.0.1:" + std::to_string(fake_.port());
  struct Case {
    std::string token;
    std::string value;  // as the service reads it
  };
  // A blank token is still sent; a receiver strips blanks around a value.
  Case cases[] = {{"tshk_abc", "tshk_abc"}, {"", ""}, {" \t", ""}};
  for (const auto& c : cases) {
    // The base ends in a slash and the path begins with one, yet the target must have just one
    // between them.
    auto client =
        ApiClient::from_settings(service_at(fake_.url("/storage/")), c.token, async::real_clock());
    auto seen = exchange(client.http, client.request("GET", "/harnesses/me"));
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["target"], "/storage/harnesses/me");
    EXPECT_EQ(seen["headers"], Json::parse(R"([["Host",")" + host + R"("],["accept","*/*"],)" +
                                           R"(["accept-encoding","gzip, deflate"],)" +
                                           R"(["x-tessil-harness-token",")" + c.value + R"("]])"))
        << "token \"" << c.token << "\"";
  }
}

TEST_F(ApiClientWire, ARequestsOwnAcceptAndTheClientsUserAgentTakeTheDefaultsPlaces) {
  http::Client http(
      http::ClientOptions{.clock = async::real_clock(), .user_agent = "tessild/v2026.11.10.1"});
  auto client = ApiClient::with_client(service_at(fake_.url()), "tshk_abc", http);
  auto request = client.request("GET", "/webhook/events/stream");
  // Replaces the default accept header in its own place and keeps its own spelling; the default is
  // not sent beside it.
  request.headers.add("Accept", "text/event-stream");
  auto seen = exchange(client.http, request);
  EXPECT_EQ(seen["headers"],
            Json::parse(R"([["Host","127.0.0.1:)" + std::to_string(fake_.port()) +
                        R"("],["Accept","text/event-stream"],["accept-encoding","gzip, deflate"],)"
                        R"(["user-agent","tessild/v2026.11.10.1"],)"
                        R"(["x-tessil-harness-token","tshk_abc"]])"));
}

TEST_F(ApiClientWire, PostWithALargeBodyHasNoExpectAndArrivesWhole) {
  // The storage URL leads nowhere useful, so the request arrives only if the API URL is the base.
  auto client = ApiClient::from_api_settings(service_at("http://unused", fake_.url()), "tshk_abc",
                                             async::real_clock());
  auto request = client.request("POST", "/agent-sessions");
  request.headers.add(std::string(kForUserHeader), "tessil|ada@example.com");
  request.headers.add("content-type", "application/json");
  // 2 << 20 is 2097152 characters, plus the two quotes.
  request.body = "\"" + std::string(2 << 20, 'x') + "\"";
  auto seen = exchange(client.http, request);
  EXPECT_EQ(seen["target"], "/agent-sessions");
  // Compared inside EXPECT_TRUE so that a failure doesn't print two bodies of 2 MiB.
  EXPECT_TRUE(seen["body"] == request.body) << "the body arrived changed";
  Json names = Json::array();
  for (const auto& h : seen["headers"]) names.push_back(h[0]);
  // The complete list of names leaves no room for an Expect header.
  EXPECT_EQ(names, Json::parse(R"(["Host","accept","accept-encoding","x-tessil-harness-token",)"
                               R"("x-tessil-harness-for-tessil-user-id","content-type",)"
                               R"("Content-Length"])"));
}

TEST_F(ApiClientWire, AnUnbuildableRequestSendsNothing) {
  struct Case {
    const char* what;
    std::string storage_url;
    std::string token;
    std::string error;
  };
  std::string base = fake_.url();
  // Stripping "///" leaves an empty base, so the address is just the path, as the first message
  // shows. A CR LF in the token would otherwise begin a header line of its own. Where the error is
  // left empty only its kind is checked.
  Case cases[] = {
      {"slashes only", "///", "tshk_abc",
       "could not build the request for /harnesses/me: it is not an absolute URL"},
      {"CR LF in the token", base, "tshk_abc\r\nx-injected: 1",
       "could not build the request for " + base +
           "/harnesses/me: the value of header x-tessil-harness-token is not a valid header value"},
      {"DEL in the token", base, "tshk\x7F", ""},
      {"another scheme", "ftp://127.0.0.1", "tshk_abc", ""},
  };
  for (const auto& c : cases) {
    auto client = ApiClient::from_settings(service_at(c.storage_url), c.token, async::real_clock());
    auto response = run(io_, client.http.send(client.request("GET", "/harnesses/me")));
    ASSERT_FALSE(response) << c.what;
    EXPECT_EQ(response.error().kind(), http::Error::Kind::InvalidRequest) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(response.error().what(), c.error) << c.what;
    }
    // Each token here begins with tshk, so finding that in a message would mean the token had
    // leaked into it.
    EXPECT_EQ(response.error().what().find("tshk"), std::string::npos) << c.what;
  }
  // Had any of them reached the fake, this would not be its first connection.
  auto good = ApiClient::from_settings(service_at(base), "tshk_abc", async::real_clock());
  auto seen = exchange(good.http, good.request("GET", "/harnesses/me"));
  EXPECT_EQ(seen["connection"], 1);
  EXPECT_EQ(fake_.events("connected").size(), 1u);
}

TEST_F(ApiClientWire, ClientsFromWithClientShareConnectionsOthersNever) {
  auto urls = service_at(fake_.url());
  // Two clients with different tokens are put on this one pool and must use the same connection.
  http::Client panel({.clock = async::real_clock()});
  auto a = ApiClient::with_client(urls, "tshk_a", panel);
  auto b = ApiClient::with_client(urls, "tshk_b", panel);
  int first = exchange(a.http, a.request("GET", "/harnesses/me"))["connection"];
  int second = exchange(b.http, b.request("GET", "/harnesses/me/agents"))["connection"];
  EXPECT_EQ(first, second);

  // Same address and same token as each other, yet each has its own pool. The fifth request goes
  // through c again and finds the connection of the third.
  auto c = ApiClient::from_settings(urls, "tshk_a", async::real_clock());
  auto d = ApiClient::from_settings(urls, "tshk_a", async::real_clock());
  int third = exchange(c.http, c.request("GET", "/harnesses/me"))["connection"];
  int fourth = exchange(d.http, d.request("GET", "/harnesses/me"))["connection"];
  int fifth = exchange(c.http, c.request("GET", "/harnesses/me"))["connection"];
  EXPECT_NE(third, first);
  EXPECT_NE(fourth, third);
  EXPECT_EQ(fifth, third);
}

TEST(ApiClientRedirect, ARedirectIsHandedBackUnlessFollowedAndTheTokenStaysBehind) {
  asio::io_context io_;
  async::ManualClock clock_;
  http::Client client_{http::ClientOptions{.clock = clock_}};
  // Started first because the redirect of the other server needs its address.
  auto second = start_fake(Json::array({Json{{"path", "/landing"}, {"body", "landed"}}}));
  auto first = start_fake(Json::array({Json{
      {"path", "/moved"}, {"status", 302}, {"headers", {{"location", second.url("/landing")}}}}}));
  auto api = ApiClient::from_settings(config::TessilApi{.storage_url = first.url()}, "tshk_secret",
                                      async::real_clock());

  auto request = api.request("GET", "/moved");
  // Following is asked for on the request itself; the same request without it gets the 302 back
  // further down.
  request.redirects = http::RedirectPolicy{10};
  auto followed = run(io_, api.http.send(request));
  ASSERT_TRUE(followed) << followed.error().what();
  EXPECT_EQ(followed->status(), 200);
  // After a redirect url() is the address that gave the answer, not the one first asked for.
  EXPECT_EQ(followed->url(), second.url("/landing"));
  EXPECT_EQ(run(io_, followed->read_all()).value_or(""), "landed");
  auto landing = second.wait_for_request(1);
  ASSERT_TRUE(landing);
  // The two servers differ in their port, so the redirect leaves the origin the token was meant
  // for.
  for (const auto& h : (*landing)["headers"]) EXPECT_NE(h[0], "x-tessil-harness-token");

  auto handed_back = run(io_, api.http.send(api.request("GET", "/moved")));
  ASSERT_TRUE(handed_back);
  EXPECT_EQ(handed_back->status(), 302);
  EXPECT_EQ(handed_back->headers().get("location"), second.url("/landing"));

  // Had the second server seen more, the probe would not be its second request.
  auto probe = http::Request::get(second.url("/landing"));
  probe.headers.add("x-probe", "1");
  ASSERT_TRUE(run(io_, client_.send(probe)));
  auto next = second.wait_for_request(2);
  ASSERT_TRUE(next);
  // Being the second request there, the probe shows that the unfollowed redirect never reached
  // this server.
  EXPECT_EQ((*next)["headers"].back(), Json::array({"x-probe", "1"}));
}

}  // namespace
}  // namespace tessild::api
