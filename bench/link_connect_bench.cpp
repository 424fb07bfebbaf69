// Opening the runtime link against a bare Beast + OpenSSL client with one
// prebuilt context: 200 sequential wss connects to an in-process TLS echo
// gateway on loopback (test root), each with one round trip and a close.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "runtime/link.hpp"
#include "support/test_certs.hpp"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using TlsStream = websocket::stream<asio::ssl::stream<tcp::socket>>;
using namespace tessild;

// Both clients loop this many times and both rates are divided by it, so a median run of 0.5 s
// reads as 400 connects per second.
constexpr int kConnects = 200;

// Made once and kept for the process: the gateway's certificate is signed by this root, and both
// clients are told to trust it. A second root made for either side would fail verification in
// every handshake.
const test_support::Pem& ca() {
  static const test_support::Pem pem = test_support::make_test_ca("bench root");
  return pem;
}

// Accepts TLS WebSockets and echoes each message until the client closes.
class Gateway {
 public:
  Gateway() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    auto cert = test_support::make_server_cert(ca(), {"localhost"}, {"127.0.0.1"});
    tls_.use_certificate_chain(asio::buffer(cert.cert));
    tls_.use_private_key(asio::buffer(cert.key), asio::ssl::context::pem);
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stopping makes run() return even though accept() is still waiting; without it the join would
  // never end. The join must come before the members go, because the thread uses them.
  ~Gateway() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      // as_tuple hands the error back as a value, so a failed accept ends the loop instead of
      // throwing.
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Set on both ends of the bare connection, so that small frames are not held back waiting
      // for an acknowledgement, which would swamp the connect time.
      socket.set_option(tcp::no_delay(true));
      asio::co_spawn(io_, serve(TlsStream(std::move(socket), tls_)), asio::detached);
    }
  }
  // The coroutine takes the stream by value and so owns it: each co_return below also closes the
  // connection.
  static asio::awaitable<void> serve(TlsStream ws) {
    auto [hec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                          asio::as_tuple(asio::use_awaitable));
    if (hec) co_return;
    auto [aec] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
    if (aec) co_return;
    for (;;) {
      boost::beast::flat_buffer buffer;
      auto [rec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      // A client's close arrives here as an error, after Beast has answered the close frame within
      // the read.
      if (rec) co_return;
      ws.text(true);
      auto [wec, m] = co_await ws.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
      if (wec) co_return;
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  std::thread thread_;
};

const std::string MESSAGE =
    R"({"type":"acp","jsonrpc":"2.0","method":"session/update","params":{}})";

asio::awaitable<void> bare_connects(std::uint16_t port, asio::ssl::context& tls) {
  auto ex = co_await asio::this_coro::executor;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  for (int i = 0; i < kConnects; ++i) {
    // A new stream for each connect, but the TLS context is shared, so loading the root is not
    // part of the measured time.
    TlsStream ws(ex, tls);
    co_await ws.next_layer().next_layer().async_connect(endpoint, asio::use_awaitable);
    ws.next_layer().next_layer().set_option(tcp::no_delay(true));
    // verify_peer alone checks the chain, not whom the certificate was issued to. This adds the
    // address check, and it has to be set before the handshake.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ws.next_layer().native_handle()), "127.0.0.1");
    co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    co_await ws.async_handshake("127.0.0.1", "/runtime/ws", asio::use_awaitable);
    co_await ws.async_write(asio::buffer(MESSAGE), asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);
    co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
  }
}

asio::awaitable<void> link_connects(std::uint16_t port) {
  const std::string url = "wss://127.0.0.1:" + std::to_string(port) + "/runtime/ws";
  runtime::LinkOptions options{.clock = async::real_clock()};
  options.extra_root_pem = ca().cert;
  for (int i = 0; i < kConnects; ++i) {
    // The outcome is a variant; whatever is not Connected is thrown with its description and
    // surfaces in run_seconds, so a failed connect never counts as a fast one.
    auto outcome = co_await runtime::link::connect(url, "tok", options);
    auto* connected = std::get_if<runtime::Connected>(&outcome);
    if (!connected) throw std::runtime_error(outcome.describe());
    auto& channel = connected->channel;
    (void)channel.outgoing.send(
        runtime::Acp{agent::acp::Notification{"session/update", json::Value::object()}});
    if (!co_await channel.incoming.receive()) throw std::runtime_error("no echo");
    { auto dropped = std::move(channel.outgoing); }
    // With the sender dropped above, drain until the channel ends, so the next connect starts only
    // after this one has finished.
    while (co_await channel.incoming.receive()) {
    }
  }
}

// Runs one operation on a context of its own. run() returns only when no work is left, so the time
// covers whatever the operation leaves on the context too. An exception is kept by the completion
// handler and rethrown here, before any time is returned.
double run_seconds(asio::awaitable<void> op) {
  asio::io_context io;
  std::exception_ptr error;
  auto start = Clock::now();
  asio::co_spawn(io, std::move(op), [&](std::exception_ptr e) { error = e; });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Target: link::connect at 0.7 of the bare client's rate or better. The
// two run by turns, three rounds each, and medians are compared, so load
// from elsewhere on the machine falls on both alike.
void BM_Connects(benchmark::State& state) {
  Gateway gateway;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_verify_mode(asio::ssl::verify_peer);
  tls.add_certificate_authority(asio::buffer(ca().cert));
  std::vector<double> bare, link;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      bare.push_back(run_seconds(bare_connects(gateway.port(), tls)));
      link.push_back(run_seconds(link_connects(gateway.port())));
    }
    // Only the link's median is reported as the iteration time; the bare client shows up in the
    // counters alone.
    state.SetIterationTime(median(link));
  }
  state.counters["bare_connects_per_second"] = kConnects / median(bare);
  state.counters["link_connects_per_second"] = kConnects / median(link);
  // Times are the inverse of rates, so bare stands over link: 0.7 s bare against 1.0 s for the
  // link gives 0.7.
  state.counters["link_share_of_bare_rate"] = median(bare) / median(link);
}

}  // namespace

// One iteration already holds all six runs. UseManualTime is what makes the library take the time
// set by SetIterationTime.
BENCHMARK(BM_Connects)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
