// TLS verification and proxies, against the fake service.
#include <fstream>

#include <gtest/gtest.h>

#include "http/client.hpp"
#include "support/real_time.hpp"
#include "support/scoped_env.hpp"
#include "support/test_certs.hpp"

namespace tessild::http {
namespace {

using namespace test_support;
namespace asio = boost::asio;

class HttpTls : public ::testing::Test {
 protected:
  // A fake serving TLS with a certificate of `ca` for these names.
  FakeService tls_fake(const test_support::Pem& ca, std::vector<std::string> dns,
                       std::vector<std::string> ips, Json rules) {
    auto server = test_support::make_server_cert(ca, dns, ips);
    auto cert = dir_ / ("cert" + std::to_string(++files_) + ".pem");
    auto key = dir_ / ("key" + std::to_string(files_) + ".pem");
    std::ofstream(cert) << server.cert;
    std::ofstream(key) << server.key;
    return start_fake(std::move(rules), FakeServiceOptions{.cert_file = cert, .key_file = key});
  }
  Client trusting(const test_support::Pem& ca, RedirectPolicy redirects = {}) {
    return Client(
        ClientOptions{.clock = async::real_clock(), .roots_pem = ca.cert, .redirects = redirects});
  }

  asio::io_context io_;
  test_support::TempDir dir_;
  int files_ = 0;
  test_support::Pem ca_ = test_support::make_test_ca("tessild test CA");
};

TEST_F(HttpTls, ACertificateOfTheTrustedCaForTheAddressIsAccepted) {
  auto fake = tls_fake(ca_, {"localhost"}, {"127.0.0.1"}, Json::array({Json{{"body", "secure"}}}));
  auto response = run(io_, trusting(ca_).send(Request::get(fake.url("/x"))));
  ASSERT_TRUE(response) << response.error().what();
  EXPECT_EQ(run(io_, response->read_all()).value_or(""), "secure");
}

TEST_F(HttpTls, UntrustedOrMisnamedCertificatesAreRefusedBeforeAnyRequest) {
  auto other_ca = test_support::make_test_ca("another CA");
  struct Case {
    const char* what;
    std::vector<std::string> dns;
    std::vector<std::string> ips;
    std::optional<test_support::Pem> trusted;  // the system store when none
    std::string detail;
  };
  Case cases[] = {
      {"the system store", {}, {"127.0.0.1"}, std::nullopt, "SSL certificate problem"},
      {"another CA", {}, {"127.0.0.1"}, other_ca, "SSL certificate problem"},
      {"the wrong name", {"wrong.example"}, {}, ca_, "no alternative certificate subject name"},
  };
  for (const auto& c : cases) {
    auto fake = tls_fake(ca_, c.dns, c.ips, Json::array({Json{{"body", "secure"}}}));
    Client client = c.trusted ? trusting(*c.trusted) : Client({.clock = async::real_clock()});
    auto response = run(io_, client.send(Request::get(fake.url("/x"))));
    ASSERT_FALSE(response) << c.what;
    EXPECT_EQ(response.error().kind(), Error::Kind::Tls)
        << c.what << ": " << response.error().what();
    EXPECT_NE(response.error().what().find(c.detail), std::string::npos) << response.error().what();
    // A name is checked after the handshake, so the client then just leaves.
    EXPECT_TRUE(fake.wait_for([](const Json& j) {
      return j["event"] == "tls_failed" || j["event"] == "closed";
    })) << c.what;
    EXPECT_TRUE(fake.requests().empty()) << c.what;
  }
}

TEST_F(HttpTls, ARedirectFromHttpsToHttpIsRefused) {
  auto plain = start_fake(Json::array({Json{{"body", "plain"}}}));
  auto fake =
      tls_fake(ca_, {}, {"127.0.0.1"},
               Json::array({Json{{"status", 302}, {"headers", {{"location", plain.url("/x")}}}}}));
  auto response = run(io_, trusting(ca_, RedirectPolicy{10}).send(Request::get(fake.url("/r"))));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), Error::Kind::Redirect);
  EXPECT_EQ(response.error().what(), "the redirect from " + fake.url("/r") +
                                         " cannot be followed: it leads from https to http");
  // The plain server's first request is the probe.
  auto probe = Request::get(plain.url("/probe"));
  ASSERT_TRUE(run(io_, Client({.clock = async::real_clock()}).send(probe)));
  EXPECT_EQ(plain.wait_for_request(1).value_or(Json())["target"], "/probe");
}

class HttpProxy : public HttpTls {
 protected:
  // No proxy setting of the machine running the tests gets in the way.
  ScopedEnv vars_[8] = {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt},
                        {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                        {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt},
                        {"no_proxy", std::nullopt},    {"NO_PROXY", std::nullopt}};
  FakeService proxy_ = start_fake(Json::array(), FakeServiceOptions{.proxy = true});
};

TEST_F(HttpProxy, TheProxyVariableRoutesPlainRequestsThroughTheProxy) {
  auto target = start_fake(Json::array({Json{{"body", "via proxy"}}}));
  ScopedEnv proxy("http_proxy", proxy_.url());
  auto response =
      run(io_, Client({.clock = async::real_clock()}).send(Request::get(target.url("/x?q=1"))));
  ASSERT_TRUE(response) << response.error().what();
  EXPECT_EQ(run(io_, response->read_all()).value_or(""), "via proxy");
  auto relayed = proxy_.wait_for_request(1);
  ASSERT_TRUE(relayed);
  EXPECT_EQ((*relayed)["target"], target.url("/x?q=1"));
  EXPECT_EQ(target.wait_for_request(1).value_or(Json())["target"], "/x?q=1");
}

TEST_F(HttpProxy, HttpsGoesThroughATunnelAndIsStillVerified) {
  auto target = tls_fake(ca_, {}, {"127.0.0.1"}, Json::array({Json{{"body", "tunnelled"}}}));
  ScopedEnv proxy("https_proxy", proxy_.url());
  auto response = run(io_, trusting(ca_).send(Request::get(target.url("/x"))));
  ASSERT_TRUE(response) << response.error().what();
  EXPECT_EQ(run(io_, response->read_all()).value_or(""), "tunnelled");
  auto connect = proxy_.wait_for_request(1);
  ASSERT_TRUE(connect);
  EXPECT_EQ((*connect)["method"], "CONNECT");
  EXPECT_EQ((*connect)["target"], "127.0.0.1:" + std::to_string(target.port()));
  EXPECT_TRUE(target.wait_for_request(1));

  auto untrusted =
      run(io_, Client({.clock = async::real_clock()}).send(Request::get(target.url("/x"))));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind(), Error::Kind::Tls);
}

TEST_F(HttpProxy, HostsInNoProxyAreReachedDirectly) {
  auto target = start_fake(Json::array({Json{{"body", "direct"}}}));
  ScopedEnv proxy("http_proxy", proxy_.url());
  ScopedEnv except("no_proxy", "127.0.0.1");
  auto response =
      run(io_, Client({.clock = async::real_clock()}).send(Request::get(target.url("/x"))));
  ASSERT_TRUE(response) << response.error().what();
  EXPECT_EQ(run(io_, response->read_all()).value_or(""), "direct");
  EXPECT_EQ(target.wait_for_request(1).value_or(Json())["target"], "/x");
  EXPECT_TRUE(proxy_.events("connected").empty());
}

}  // namespace
}  // namespace tessild::http
