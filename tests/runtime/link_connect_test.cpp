// One connection attempt against real peers on loopback: the fake service
// for scripted HTTP answers, and small in-process servers for the
// handshake's bytes, WebSocket and TLS.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/async/oneshot.hpp"
#include "base/async/select.hpp"
#include "base/async/task.hpp"
#include "platform/socket_options.hpp"
#include "runtime/link.hpp"
#include "runtime/roots.hpp"
#include "support/real_time.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace tessild::runtime {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;
using test_support::FakeService;
using test_support::Json;
using test_support::run;
using test_support::run_until;
using test_support::ScopedEnv;
using test_support::start_fake;
using namespace std::chrono_literals;

// Listens on 127.0.0.1 and keeps every connection it accepts, with what it
// read, until the end of the test.
class Peer {
 public:
  struct Connection {
    std::string request;  // up to the blank line
    bool closed = false;  // the client closed its side
  };

  explicit Peer(asio::io_context& io) : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}) {}
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Answers every request with `answer` (nothing when empty), then reads
  // on until the client closes. `read_request` false reads nothing first:
  // for a client waiting on a TLS answer.
  void serve_raw(std::string answer, bool read_request = true) {
    asio::co_spawn(acceptor_.get_executor(), accept_raw(std::move(answer), read_request),
                   asio::detached);
  }

  std::vector<std::shared_ptr<Connection>> connections;
  std::size_t bytes_read = 0;

 private:
  awaitable<void> accept_raw(std::string answer, bool read_request) {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto c = std::make_shared<Connection>();
      connections.push_back(c);
      asio::co_spawn(acceptor_.get_executor(),
                     serve_one(std::move(socket), c, answer, read_request), asio::detached);
    }
  }

  awaitable<void> serve_one(tcp::socket socket, std::shared_ptr<Connection> c, std::string answer,
                            bool read_request) {
    std::string buffer;
    if (read_request) {
      auto [ec, n] = co_await asio::async_read_until(
          socket, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
      if (ec) {
        c->closed = true;
        co_return;
      }
      c->request = buffer.substr(0, n);
      if (!answer.empty())
        co_await asio::async_write(socket, asio::buffer(answer),
                                   asio::as_tuple(asio::use_awaitable));
    }
    char chunk[4096];
    for (;;) {
      auto [ec, n] =
          co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      bytes_read += n;
      if (ec) break;
    }
    c->closed = true;
  }

  tcp::acceptor acceptor_;
};

// A WebSocket server that echoes every text message, plain or over TLS.
template <class Stream>
awaitable<void> echo(Stream ws) {
  auto [ec] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  for (;;) {
    beast::flat_buffer buffer;
    auto [rec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return;
    ws.text(true);
    auto [wec, m] = co_await ws.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
    if (wec) co_return;
  }
}

class EchoServer {
 public:
  // TLS with this certificate when given.
  EchoServer(asio::io_context& io, std::optional<test_support::Pem> cert = std::nullopt)
      : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}) {
    if (cert) {
      tls_.emplace(asio::ssl::context::tls_server);
      tls_->use_certificate_chain(asio::buffer(cert->cert));
      tls_->use_private_key(asio::buffer(cert->key), asio::ssl::context::pem);
    }
    asio::co_spawn(io, accept(), asio::detached);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int tls_failures = 0;
  // The server name each TLS client sent, empty when it sent none.
  std::vector<std::string> server_names;

  // Takes in the client's bytes but never reads them, once accepted.
  bool stop_reading = false;

 private:
  awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(acceptor_.get_executor(), serve(std::move(socket)), asio::detached);
    }
  }
  awaitable<void> serve(tcp::socket socket) {
    if (!tls_) {
      if (stop_reading) co_return co_await hold(websocket::stream<tcp::socket>(std::move(socket)));
      co_return co_await echo(websocket::stream<tcp::socket>(std::move(socket)));
    }
    websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(socket), *tls_);
    auto [ec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                         asio::as_tuple(asio::use_awaitable));
    const char* sni =
        SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
    server_names.emplace_back(sni ? sni : "");
    if (ec) {
      ++tls_failures;
      co_return;
    }
    co_await echo(std::move(ws));
  }
  awaitable<void> hold(websocket::stream<tcp::socket> ws) {
    ws.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
    auto [ec] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    held_.push_back(std::make_unique<websocket::stream<tcp::socket>>(std::move(ws)));
  }

  tcp::acceptor acceptor_;
  std::optional<asio::ssl::context> tls_;
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> held_;
};

// The keep-alive in real time; a test that drives it names its clock.
LinkOptions real_time() {
  return {.clock = async::real_clock()};
}

class LinkConnect : public ::testing::Test {
 protected:
  ConnectOutcome connect(std::string url, std::string token = "tok",
                         LinkOptions options = real_time()) {
    return run(io_, link::connect(std::move(url), std::move(token), std::move(options)));
  }

  // The attempt under the bridge's deadline on the manual clock.
  async::Task<ConnectOutcome> start_timed(std::string url, LinkOptions options = real_time()) {
    auto op = [](async::Clock& clock, std::string u, LinkOptions o) -> awaitable<ConnectOutcome> {
      auto attempt = link::connect(std::move(u), "tok", std::move(o));
      auto r = co_await async::timeout(clock, 10s, std::move(attempt));
      if (!r) co_return TimedOut{};
      co_return std::move(*r);
    };
    return async::spawn(io_.get_executor(), op(clock_, std::move(url), std::move(options)));
  }

  // Moves the clock to one tick short of the deadline, then onto it.
  void expect_timed_out_at_ten_seconds(async::Task<ConnectOutcome>& task) {
    clock_.advance(10s - 1ns);
    settle();
    EXPECT_FALSE(task.is_finished());
    clock_.advance(1ns);
    ASSERT_TRUE(run_until(io_, [&] { return task.is_finished(); }));
    auto outcome = run(io_, task.join());
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<TimedOut>(*outcome)) << outcome->describe();
  }

  void settle() {
    for (int i = 0; i < 20; ++i) {
      if (io_.stopped()) io_.restart();
      io_.poll();
    }
  }

  // One message there and back through the echo, then closed in order.
  void expect_round_trip(ConnectOutcome& outcome) {
    auto* connected = std::get_if<Connected>(&outcome);
    ASSERT_TRUE(connected) << outcome.describe();
    auto& channel = connected->channel;
    (void)channel.outgoing.send(
        Acp{agent::acp::Notification{"session/update", json::Value::object()}});
    auto back = run(io_, channel.incoming.receive());
    ASSERT_TRUE(back);
    auto* acp = std::get_if<Acp>(&*back);
    ASSERT_TRUE(acp);
    auto* note = std::get_if<agent::acp::Notification>(&acp->message);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->method, "session/update");
    { auto dropped = std::move(channel.outgoing); }
    EXPECT_FALSE(run(io_, channel.incoming.receive()));
  }

  static std::string fake_url(const FakeService& fake, std::string_view path = "/runtime/ws") {
    return "ws://127.0.0.1:" + std::to_string(fake.port()) + std::string(path);
  }

  asio::io_context io_;
  async::ManualClock clock_;
};

// The request on the wire, exactly.
TEST_F(LinkConnect, SendsTheUpgradeRequestByteForByte) {
  Peer peer(io_);
  peer.serve_raw("HTTP/1.1 401 Unauthorized\r\ncontent-length: 0\r\n\r\n");
  auto url = "ws://user:secret@127.0.0.1:" + std::to_string(peer.port()) + "/runtime/ws?a=1&b=%2F";
  EXPECT_EQ(connect(url, "tshk_tok\t\xc3\xa9").describe(), "UpgradeRejected: 401 Unauthorized");
  EXPECT_EQ(connect(url, "").describe(), "UpgradeRejected: 401 Unauthorized");
  ASSERT_EQ(peer.connections.size(), 2u);

  std::vector<std::string> keys;
  for (auto [c, token] : {std::pair{peer.connections[0], std::string("tshk_tok\t\xc3\xa9")},
                          std::pair{peer.connections[1], std::string("")}}) {
    const std::string& r = c->request;
    auto at = r.find("Sec-WebSocket-Key: ");
    ASSERT_NE(at, std::string::npos) << r;
    std::string key = r.substr(at + 19, r.find("\r\n", at) - at - 19);
    EXPECT_EQ(key.size(), 24u);  // 16 bytes in Base64
    keys.push_back(key);
    EXPECT_EQ(r,
              "GET /runtime/ws?a=1&b=%2F HTTP/1.1\r\n"
              "Host: 127.0.0.1:" +
                  std::to_string(peer.port()) +
                  "\r\n"
                  "Upgrade: websocket\r\n"
                  "Connection: Upgrade\r\n"
                  "Sec-WebSocket-Key: " +
                  key +
                  "\r\n"
                  "Sec-WebSocket-Version: 13\r\n"
                  "x-tessil-harness-token: " +
                  token +
                  "\r\n"
                  "\r\n");
  }
  EXPECT_NE(keys[0], keys[1]);
}

TEST_F(LinkConnect, ConnectsAndCarriesMessagesBothWays) {
  EchoServer server(io_);
  auto outcome = connect("ws://127.0.0.1:" + std::to_string(server.port()) + "/runtime/ws");
  expect_round_trip(outcome);
}

// The fake gateway logs the upgrade it took: the same headers, in order,
// and a fresh key every time.
TEST_F(LinkConnect, UpgradesAtTheFakeGatewayAndCarriesMessages) {
  auto fake = start_fake(
      Json::array({Json{{"path", "/runtime/ws"}, {"action", "websocket"}, {"echo", true}}}));
  const std::string port = std::to_string(fake.port());
  std::vector<std::string> keys;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto outcome = connect("ws://u:pw@127.0.0.1:" + port + "/runtime/ws?v=2", "tshk_tok");
    expect_round_trip(outcome);
    ASSERT_TRUE(fake.wait_for(
        [&](const Json& j) { return j["event"] == "upgrade" && j["seq"] == attempt + 1; }));
    auto upgrades = fake.events("upgrade");
    ASSERT_EQ(upgrades.size(), static_cast<std::size_t>(attempt + 1));
    const Json& upgrade = upgrades.back();
    EXPECT_EQ(upgrade["target"], "/runtime/ws?v=2");
    const Json& headers = upgrade["headers"];
    ASSERT_EQ(headers.size(), 6u) << headers.dump();
    EXPECT_EQ(headers[0], Json::array({"Host", "127.0.0.1:" + port}));
    EXPECT_EQ(headers[1], Json::array({"Upgrade", "websocket"}));
    EXPECT_EQ(headers[2], Json::array({"Connection", "Upgrade"}));
    EXPECT_EQ(headers[3][0], "Sec-WebSocket-Key");
    EXPECT_EQ(headers[4], Json::array({"Sec-WebSocket-Version", "13"}));
    EXPECT_EQ(headers[5], Json::array({"x-tessil-harness-token", "tshk_tok"}));
    keys.push_back(headers[3][1]);
  }
  EXPECT_NE(keys[0], keys[1]);
}

// An echoing fake gateway over TLS, its certificate for "localhost" from `ca`.
FakeService start_tls_fake(const test_support::Pem& ca, const test_support::TempDir& dir) {
  auto cert = test_support::make_server_cert(ca, {"localhost"}, {});
  std::ofstream(dir / "cert.pem") << cert.cert;
  std::ofstream(dir / "key.pem") << cert.key;
  return start_fake(
      Json::array({Json{{"path", "/runtime/ws"}, {"action", "websocket"}, {"echo", true}}}),
      {.cert_file = dir / "cert.pem", .key_file = dir / "key.pem"});
}

TEST_F(LinkConnect, UpgradesAtTheFakeGatewayOverTls) {
  auto ca = test_support::make_test_ca("fake root");
  test_support::TempDir dir;
  auto fake = start_tls_fake(ca, dir);
  LinkOptions options = real_time();
  options.extra_root_pem = ca.cert;
  auto outcome =
      connect("wss://localhost:" + std::to_string(fake.port()) + "/runtime/ws", "tok", options);
  expect_round_trip(outcome);
  EXPECT_TRUE(fake.wait_for_event("upgrade"));
}

struct StatusCase {
  int status;
  bool refusal;
};

TEST_F(LinkConnect, UpgradeAnswersOtherThan101AreRejectedAndOnlySomeRefuse) {
  Json rules = Json::array();
  for (int status : {401, 403, 404, 408, 429, 503, 302})
    rules.push_back(Json{{"path", "/runtime/ws"},
                         {"times", 1},
                         {"status", status},
                         {"headers", Json::array({Json::array({"x-why", "because"})})},
                         {"body", "no"}});
  auto fake = start_fake(rules);
  for (auto c :
       {StatusCase{401, true}, StatusCase{403, true}, StatusCase{404, true}, StatusCase{408, false},
        StatusCase{429, false}, StatusCase{503, false}, StatusCase{302, false}}) {
    auto outcome = connect(fake_url(fake));
    auto* rejected = std::get_if<UpgradeRejected>(&outcome);
    ASSERT_TRUE(rejected) << outcome.describe();
    EXPECT_EQ(rejected->status, c.status);
    EXPECT_EQ(outcome.is_refusal(), c.refusal) << c.status;
    bool carried = false;
    for (const auto& [name, value] : rejected->headers)
      carried = carried || (name == "x-why" && value == "because");
    EXPECT_TRUE(carried) << c.status;
  }
}

TEST_F(LinkConnect, MalformedAnswersFail) {
  struct Case {
    const char* name;
    std::string answer;
  };
  const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  for (const auto& c : {
           Case{"101 without an accept", "HTTP/1.1 101 Switching Protocols\r\n" + upgrade + "\r\n"},
           Case{"101 with a wrong accept",
                "HTTP/1.1 101 Switching Protocols\r\n" + upgrade +
                    "Sec-WebSocket-Accept: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"},
           Case{"an HTTP/1.0 101", "HTTP/1.0 101 Switching Protocols\r\n" + upgrade + "\r\n"},
           Case{"garbage", "\x16\x03\x01 not HTTP at all\r\n\r\n"},
       }) {
    SCOPED_TRACE(c.name);
    auto fake = start_fake(Json::array({Json{{"path", "/runtime/ws"}, {"raw", c.answer}}}));
    auto outcome = connect(fake_url(fake));
    EXPECT_TRUE(std::holds_alternative<Failed>(outcome)) << outcome.describe();
  }
  auto closing = start_fake(Json::array({Json{{"path", "/runtime/ws"}, {"action", "close"}}}));
  auto outcome = connect(fake_url(closing));
  EXPECT_TRUE(std::holds_alternative<Failed>(outcome)) << outcome.describe();
}

TEST_F(LinkConnect, ABadTokenOrURLNeverDialsAndAGoodTokenGoesAsItIs) {
  auto fake = start_fake(Json::array({Json{{"path", "/runtime/ws"}, {"status", 401}}}));
  const std::string port = std::to_string(fake.port());
  for (const char* token : {"tok\n", "tok\r\nx: y", "\x7f", "\x01"})
    EXPECT_EQ(connect(fake_url(fake), token).describe(),
              "InvalidRequest: " + std::string(kBadCredential));
  for (const std::string& url : {std::string("ws:///x"), "ftp://127.0.0.1:" + port + "/",
                                 "https://127.0.0.1:" + port + "/runtime/ws"})
    EXPECT_TRUE(std::holds_alternative<InvalidRequest>(connect(url))) << url;
  EXPECT_TRUE(fake.events("connected").empty());

  int seq = 0;
  for (const char* token : {"a\tb", "\xc3\xa9", ""}) {
    EXPECT_EQ(connect("ws://u:pw@127.0.0.1:" + port + "/runtime/ws?q=1", token).describe(),
              "UpgradeRejected: 401 Unauthorized");
    // The log is read beside the test; wait for this attempt's line.
    auto logged = fake.wait_for_request(++seq);
    ASSERT_TRUE(logged);
    Json request = *logged;
    EXPECT_EQ(request["target"], "/runtime/ws?q=1");
    Json expected =
        Json::array({Json::array({"Host", "127.0.0.1:" + port}),
                     Json::array({"Upgrade", "websocket"}), Json::array({"Connection", "Upgrade"}),
                     request["headers"][3], Json::array({"Sec-WebSocket-Version", "13"}),
                     Json::array({"x-tessil-harness-token", token})});
    EXPECT_EQ(request["headers"], expected);
    EXPECT_EQ(request["headers"][3][0], "Sec-WebSocket-Key");
  }
  // The log is in order: the refused attempts above left no connection
  // before these three.
  EXPECT_EQ(fake.events("connected").size(), 3u);
}

TEST_F(LinkConnect, FailsToReachWhatIsNotThere) {
  EXPECT_TRUE(std::holds_alternative<Failed>(connect("ws://a b/")));
  auto unresolved = connect("ws://name.invalid/runtime/ws");
  EXPECT_TRUE(std::holds_alternative<Failed>(unresolved)) << unresolved.describe();

  std::uint16_t unused;
  {
    tcp::acceptor a(io_, {asio::ip::make_address("127.0.0.1"), 0});
    unused = a.local_endpoint().port();
  }
  EXPECT_EQ(connect("ws://127.0.0.1:" + std::to_string(unused) + "/").describe(),
            "Failed: Connection refused");

  // Addresses are tried in order until one takes the connection.
  auto fake = start_fake(Json::array({Json{{"path", "/runtime/ws"}, {"status", 503}}}));
  std::vector<std::pair<std::string, std::uint16_t>> asked;
  LinkOptions options = real_time();
  options.resolve = [&](std::string host, std::uint16_t port) -> awaitable<LinkOptions::Resolved> {
    asked.emplace_back(host, port);
    auto loopback = asio::ip::make_address("127.0.0.1");
    co_return LinkOptions::Endpoints{{loopback, unused}, {loopback, fake.port()}};
  };
  EXPECT_EQ(connect("ws://gateway.example:4444/runtime/ws", "tok", options).describe(),
            "UpgradeRejected: 503 Service Unavailable");
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::uint16_t>>{{"gateway.example", 4444}}));
  auto logged = fake.wait_for_request(1);
  ASSERT_TRUE(logged);
  EXPECT_EQ((*logged)["headers"][0][1], "gateway.example:4444");

  options.resolve = [](std::string, std::uint16_t) -> awaitable<LinkOptions::Resolved> {
    co_return LinkOptions::Endpoints{};
  };
  EXPECT_EQ(connect("ws://gateway.example/", "tok", options).describe(),
            "Failed: could not resolve to any address");
}

TEST_F(LinkConnect, TheSocketIsSetUpAgainstStalls) {
  auto fake = start_fake(Json::array({Json{{"path", "/runtime/ws"}, {"status", 401}}}));
  std::optional<bool> no_delay;
  std::optional<std::chrono::milliseconds> user_timeout;
  LinkOptions options = real_time();
  options.observe_socket = [&](tcp::socket& socket) {
    tcp::no_delay option;
    socket.get_option(option);
    no_delay = option.value();
    if (auto t = platform::tcp_user_timeout(socket.native_handle())) user_timeout = *t;
  };
  (void)connect(fake_url(fake), "tok", options);
  EXPECT_EQ(no_delay, true);
  EXPECT_EQ(user_timeout, 30000ms);
}

TEST_F(LinkConnect, ASendToAGatewayThatStoppedReadingEndsTheLink) {
  EchoServer server(io_);
  server.stop_reading = true;
  LinkOptions options = real_time();
  options.tcp_user_timeout = 300ms;
  options.clock = clock_;  // no keep-alive verdict in real time
  auto outcome = connect("ws://127.0.0.1:" + std::to_string(server.port()) + "/", "tok", options);
  auto* connected = std::get_if<Connected>(&outcome);
  ASSERT_TRUE(connected) << outcome.describe();
  json::Value params = json::Value::object({{"blob", json::Value(std::string(64u << 20, 'x'))}});
  (void)connected->channel.outgoing.send(
      Acp{agent::acp::Notification{"session/update", std::move(params)}});
  auto start = std::chrono::steady_clock::now();
  std::optional<std::optional<ToRuntimeMessage>> end;
  asio::co_spawn(
      io_,
      [&]() -> awaitable<void> { end.emplace(co_await connected->channel.incoming.receive()); },
      asio::detached);
  ASSERT_TRUE(run_until(
      io_, [&] { return end.has_value(); }, 60s));
  EXPECT_FALSE(*end);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(LinkConnect, TimesOutAtTenSecondsWhenNoUpgradeAnswerComes) {
  auto fake = start_fake(Json::array({Json{{"path", "/runtime/ws"}, {"action", "hang"}}}));
  auto task = start_timed(fake_url(fake));
  ASSERT_TRUE(run_until(io_, [&] { return !fake.requests().empty(); }));
  expect_timed_out_at_ten_seconds(task);
  EXPECT_TRUE(
      fake.wait_for([](const Json& j) { return j["event"] == "closed" && j["by"] == "client"; }));
}

TEST_F(LinkConnect, TimesOutAtTenSecondsWhenNoTlsAnswerComes) {
  Peer peer(io_);
  peer.serve_raw("", false);
  auto task = start_timed("wss://127.0.0.1:" + std::to_string(peer.port()) + "/runtime/ws");
  ASSERT_TRUE(run_until(io_, [&] { return peer.bytes_read > 0; }));  // the client hello
  expect_timed_out_at_ten_seconds(task);
  ASSERT_TRUE(run_until(io_, [&] { return peer.connections.at(0)->closed; }));
}

TEST_F(LinkConnect, TimesOutAtTenSecondsWhenTheResolverNeverAnswers) {
  auto [never_tx, never] = async::make_oneshot<int>();
  bool asked = false;
  LinkOptions options = real_time();
  options.resolve = [&, rx = std::make_shared<async::OneshotReceiver<int>>(std::move(never))](
                        std::string, std::uint16_t) -> awaitable<LinkOptions::Resolved> {
    asked = true;
    (void)co_await rx->receive();
    co_return LinkOptions::Endpoints{};
  };
  auto task = start_timed("ws://gateway.example/", std::move(options));
  ASSERT_TRUE(run_until(io_, [&] { return asked; }));
  expect_timed_out_at_ten_seconds(task);
}

class LinkTls : public LinkConnect {
 protected:
  test_support::Pem ca_ = test_support::make_test_ca("tessild test root");
  LinkOptions trusting() {
    LinkOptions o = real_time();
    o.extra_root_pem = ca_.cert;
    return o;
  }
  static std::string url(const EchoServer& s, std::string_view host = "localhost") {
    return "wss://" + std::string(host) + ":" + std::to_string(s.port()) + "/runtime/ws";
  }
};

TEST_F(LinkTls, ConnectsToAGatewayTheExtraRootVouchesFor) {
  EchoServer server(io_, test_support::make_server_cert(ca_, {"localhost"}, {}));
  auto outcome = connect(url(server), "tok", trusting());
  expect_round_trip(outcome);
  EXPECT_EQ(server.server_names, std::vector<std::string>{"localhost"});
}

TEST_F(LinkTls, AnIpLiteralIsCheckedAgainstTheCertificatesAddresses) {
  EchoServer server(io_, test_support::make_server_cert(ca_, {}, {"127.0.0.1"}));
  auto outcome = connect(url(server, "127.0.0.1"), "tok", trusting());
  EXPECT_TRUE(std::holds_alternative<Connected>(outcome)) << outcome.describe();
  EXPECT_EQ(server.server_names, std::vector<std::string>{""});  // no SNI for an address
  EchoServer named(io_, test_support::make_server_cert(ca_, {"localhost"}, {}));
  auto wrong = connect(url(named, "127.0.0.1"), "tok", trusting());
  EXPECT_TRUE(std::holds_alternative<Failed>(wrong)) << wrong.describe();
}

TEST_F(LinkTls, TrustsNothingButTheBuiltInRoots) {
  EchoServer server(io_, test_support::make_server_cert(ca_, {"localhost"}, {}));
  test_support::TempDir dir;
  std::ofstream(dir / "ca.pem") << ca_.cert;
  // The hashed name OpenSSL looks for in a certificate directory.
  BIO* bio = BIO_new_mem_buf(ca_.cert.data(), static_cast<int>(ca_.cert.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  char hashed[16];
  std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  std::filesystem::create_directory(dir / "certs");
  std::filesystem::copy_file(dir / "ca.pem", dir / "certs" / hashed);

  ScopedEnv file("SSL_CERT_FILE", (dir / "ca.pem").string());
  ScopedEnv directory("SSL_CERT_DIR", (dir / "certs").string());
  auto outcome = connect(url(server));
  auto* failed = std::get_if<Failed>(&outcome);
  ASSERT_TRUE(failed) << outcome.describe();
  EXPECT_EQ(failed->text, "invalid peer certificate: unable to get local issuer certificate");
}

TEST_F(LinkTls, FailsForAWrongNameOrAnExpiredLeaf) {
  EchoServer other(io_, test_support::make_server_cert(ca_, {"other.example"}, {}));
  auto wrong = connect(url(other), "tok", trusting());
  EXPECT_EQ(wrong.describe(), "Failed: invalid peer certificate: hostname mismatch");
  EchoServer wildcard(io_, test_support::make_server_cert(ca_, {"local*"}, {}));
  EXPECT_TRUE(std::holds_alternative<Failed>(connect(url(wildcard), "tok", trusting())));
  EchoServer expired(io_, test_support::make_server_cert(ca_, {"localhost"}, {}, true));
  EXPECT_EQ(connect(url(expired), "tok", trusting()).describe(),
            "Failed: invalid peer certificate: certificate has expired");
}

// A wildcard stands for a whole label only: "f*" matches no name.
TEST_F(LinkTls, AWildcardMatchesOnlyAWholeLabel) {
  auto to = [](const EchoServer& s) {
    LinkOptions::Resolver resolve =
        [port = s.port()](std::string, std::uint16_t) -> awaitable<LinkOptions::Resolved> {
      co_return LinkOptions::Endpoints{{asio::ip::make_address("127.0.0.1"), port}};
    };
    return resolve;
  };
  EchoServer whole(io_, test_support::make_server_cert(ca_, {"*.example.com"}, {}));
  LinkOptions options = trusting();
  options.resolve = to(whole);
  auto outcome = connect("wss://foo.example.com/runtime/ws", "tok", options);
  EXPECT_TRUE(std::holds_alternative<Connected>(outcome)) << outcome.describe();

  EchoServer partial(io_, test_support::make_server_cert(ca_, {"f*.example.com"}, {}));
  options.resolve = to(partial);
  EXPECT_EQ(connect("wss://foo.example.com/runtime/ws", "tok", options).describe(),
            "Failed: invalid peer certificate: hostname mismatch");
}

TEST(BuiltInRoots, HoldTheWholeBundle) {
  std::size_t files = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/usr/share/ca-certificates/mozilla"))
    files += entry.path().extension() == ".crt";
  auto roots = builtin_roots();
  EXPECT_EQ(roots.size(), files);
  EXPECT_GE(roots.size(), 100u);
  bool isrg = false;
  for (X509* root : roots) {
    char name[256];
    X509_NAME_get_text_by_NID(X509_get_subject_name(root), NID_commonName, name, sizeof name);
    isrg = isrg || std::string(name) == "ISRG Root X1";
  }
  EXPECT_TRUE(isrg);
}

TEST_F(LinkConnect, NoFailureShowsTheTokenOrTheUserPart) {
  auto fake = start_fake(Json::array({Json{{"path", "/runtime/ws"}, {"status", 401}}}));
  std::uint16_t unused;
  {
    tcp::acceptor a(io_, {asio::ip::make_address("127.0.0.1"), 0});
    unused = a.local_endpoint().port();
  }
  test_support::Pem ca = test_support::make_test_ca("untrusted");
  EchoServer untrusted(io_, test_support::make_server_cert(ca, {"localhost"}, {}));
  const std::string secret = "tok-SECRET";
  std::vector<std::pair<std::string, std::string>> attempts = {
      {"ws://u:pw@127.0.0.1:" + std::to_string(fake.port()) + "/runtime/ws", secret},
      {"wss://u:pw@127.0.0.1:" + std::to_string(unused) + "/runtime/ws", secret},
      {"wss://u:pw@localhost:" + std::to_string(untrusted.port()) + "/runtime/ws", secret},
      {"wss://u:pw@name.invalid/runtime/ws", secret},
      {"wss://u:pw@h:99999/runtime/ws", secret},
      {"wss://u:pw@h /runtime/ws", secret},
      {"ftp://u:pw@h/runtime/ws", secret},
      {"wss://u:pw@h/runtime/ws", secret + "\n"},
  };
  for (const auto& [url, token] : attempts) {
    auto text = connect(url, token).describe();
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("pw"), std::string::npos) << text;
  }
}

// The proxy variables of the environment, for one test.
struct ProxyEnv {
  explicit ProxyEnv(std::optional<std::string> https, std::optional<std::string> http = {},
                    std::optional<std::string> exceptions = {})
      : https_("https_proxy", https),
        http_("http_proxy", http),
        exceptions_("no_proxy", exceptions),
        https_upper_("HTTPS_PROXY", https),
        http_upper_("HTTP_PROXY", http),
        exceptions_upper_("NO_PROXY", exceptions) {}
  ScopedEnv https_, http_, exceptions_, https_upper_, http_upper_, exceptions_upper_;
  ScopedEnv all_{"all_proxy", std::nullopt}, all_upper_{"ALL_PROXY", std::nullopt};
};

std::string decode_base64(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// Through the proxy of the environment: a tunnel with the proxy's own
// credentials, the certificate checked against the gateway's name, and
// nothing of the token in what the proxy could read.
TEST_F(LinkConnect, ReachesATlsGatewayThroughTheProxyOfTheEnvironment) {
  auto ca = test_support::make_test_ca("fake root");
  test_support::TempDir dir;
  auto fake = start_tls_fake(ca, dir);
  auto proxy = start_fake(Json::array(), {.proxy = true});
  ProxyEnv env("http://who:pw%40x@127.0.0.1:" + std::to_string(proxy.port()), std::nullopt,
               "example.invalid");
  LinkOptions options = real_time();
  options.extra_root_pem = ca.cert;
  const std::string token = "tshk_tunnelled_secret";
  const std::string gateway = "localhost:" + std::to_string(fake.port());
  auto outcome = connect("wss://" + gateway + "/runtime/ws", token, options);
  expect_round_trip(outcome);

  auto tunnel = proxy.wait_for_event("tunnel");
  ASSERT_TRUE(tunnel);
  EXPECT_EQ((*tunnel)["target"], gateway);
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "CONNECT");
  EXPECT_EQ(requests[0]["target"], gateway);
  EXPECT_EQ(requests[0]["headers"],
            Json::parse(R"([["Host",")" + gateway +
                        R"("],)"
                        R"(["Proxy-Authorization","Basic d2hvOnB3QHg="]])"));
  std::string seen;
  for (const auto& bytes : proxy.events("tunnel_bytes"))
    seen += decode_base64(bytes["payload_b64"].get<std::string>());
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(seen.find(token), std::string::npos);
  EXPECT_EQ(seen.find("x-tessil-harness-token"), std::string::npos);
  EXPECT_TRUE(fake.wait_for_event("upgrade"));
}

TEST_F(LinkConnect, TheProxyIsLeftOutForExceptionsAndItsRefusalIsTold) {
  auto fake = start_fake(
      Json::array({Json{{"path", "/runtime/ws"}, {"action", "websocket"}, {"echo", true}}}));
  auto proxy = start_fake(Json::array(), {.proxy = true});
  const std::string proxy_url = "http://who:pw@127.0.0.1:" + std::to_string(proxy.port());
  const std::string at_fake = "ws://127.0.0.1:" + std::to_string(fake.port()) + "/runtime/ws";
  struct Case {
    std::optional<std::string> http_proxy;
    std::optional<std::string> exceptions;
    std::string url;
    std::size_t tunnels;  // opened by the proxy
    std::string outcome;  // "" when it connects
  };
  const Case cases[] = {
      {proxy_url, std::nullopt, at_fake, 1, ""},
      {proxy_url, "127.0.0.1", at_fake, 0, ""},
      {proxy_url, "localhost,127.0.0.0/8", at_fake, 0, ""},
      {std::nullopt, std::nullopt, at_fake, 0, ""},
      // Only loopback targets are tunnelled by the fake; others it refuses.
      {proxy_url, std::nullopt, "ws://gateway.example/runtime/ws", 0,
       "Failed: the proxy 127.0.0.1:" + std::to_string(proxy.port()) +
           " refused the tunnel: 403 Forbidden"},
      {"socks5://who:pw@127.0.0.1:1", std::nullopt, at_fake, 0,
       "Failed: the proxy URL's scheme is not http"},
  };
  for (const auto& c : cases) {
    ProxyEnv env(std::nullopt, c.http_proxy, c.exceptions);
    const std::size_t before = proxy.events("tunnel").size();
    auto outcome = connect(c.url, "tok");
    if (c.outcome.empty())
      expect_round_trip(outcome);
    else
      EXPECT_EQ(outcome.describe(), c.outcome);
    EXPECT_EQ(outcome.describe().find("pw"), std::string::npos);
    EXPECT_EQ(proxy.events("tunnel").size() - before, c.tunnels)
        << c.url << " " << c.exceptions.value_or("-");
  }
}

// The proxy's answer to CONNECT as the link reads it. The fake answers
// CONNECT with the bytes of each case and then serves the gateway on the
// same connection, as a tunnel would carry it.
TEST_F(LinkConnect, TheProxysAnswerOpensTheTunnelOnlyWhenItIsAWholeSuccess) {
  struct Case {
    const char* name;
    std::string answer;
    std::string outcome;  // after "the proxy HOST:PORT "; "" when it connects
  };
  const Case cases[] = {
      {"established", "HTTP/1.1 200 Connection established\r\n\r\n", ""},
      {"HTTP/1.0 with a header", "HTTP/1.0 200 OK\r\nProxy-Agent: p\r\n\r\n", ""},
      {"another 2xx", "HTTP/1.1 204 No Content\r\n\r\n", ""},
      {"credentials wanted",
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
       "refused the tunnel: 407 Proxy Authentication Required"},
      {"bytes past the head", "HTTP/1.1 200 Connection established\r\n\r\nX",
       "sent bytes past its answer"},
      {"not HTTP", "SSH-2.0-x\r\n\r\n", "sent an answer that is not HTTP"},
      {"a head of 16 KiB", "HTTP/1.1 200 OK\r\nX: " + std::string(16384 - 24, 'a') + "\r\n\r\n",
       ""},
      {"a head past 16 KiB", "HTTP/1.1 200 OK\r\nX: " + std::string(16384 - 23, 'a') + "\r\n\r\n",
       "sent an answer over 16384 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto proxy = start_fake(Json::array({
        Json{{"method", "CONNECT"}, {"raw", c.answer}},
        Json{{"path", "/runtime/ws"}, {"action", "websocket"}, {"echo", true}},
    }));
    const std::string shown = "127.0.0.1:" + std::to_string(proxy.port());
    ProxyEnv env(std::nullopt, "http://" + shown);
    auto outcome = connect("ws://gateway.example:8080/runtime/ws", "tok");
    if (c.outcome.empty())
      expect_round_trip(outcome);
    else
      EXPECT_EQ(outcome.describe(), "Failed: the proxy " + shown + " " + c.outcome);
  }
}

// A host that would break the CONNECT line is refused before anything is
// sent to the proxy.
TEST_F(LinkConnect, AHostWithALineBreakIsNeverAskedOfTheProxy) {
  auto proxy = start_fake(Json::array(), {.proxy = true});
  ProxyEnv env(std::nullopt, "http://127.0.0.1:" + std::to_string(proxy.port()));
  for (const char* url : {"ws://a%0D%0AHost:%20evil:80/runtime/ws", "ws://a%0Ab:80/runtime/ws",
                          "ws://a%20b:80/runtime/ws"})
    EXPECT_EQ(connect(url, "tok").describe(), "Failed: invalid host in the runtime URL") << url;
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace tessild::runtime
