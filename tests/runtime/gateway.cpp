#include "runtime/gateway.hpp"

#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace tessild::runtime::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

test_support::FakeServiceOptions fake_options(const GatewayOptions& o) {
  const char* on_ping = o.on_ping == OnPing::Pong     ? "pong"
                        : o.on_ping == OnPing::Binary ? "binary"
                                                      : "nothing";
  Json rule = {{"path", kGatewayPath}, {"action", "websocket"},
               {"on_ping", on_ping},   {"answer_close", o.answer_close},
               {"echo", o.echo_text},  {"reads_between_writes", o.reads_between_writes}};
  return {.scenario = {{"rules", Json::array({rule})}},
          .cert_file = o.cert_file,
          .key_file = o.key_file};
}

bool of_connection(const Json& j, int connection, std::string_view kind) {
  return j.value("event", "") == kind && j.value("connection", 0) == connection;
}

Frame frame_of(const Json& line) {
  Frame f;
  f.opcode = line["opcode"].get<std::uint8_t>();
  f.fin = line["fin"].get<bool>();
  f.masked = line["masked"].get<bool>();
  if (line.contains("code")) {
    f.close_code = line["code"].get<int>();
    f.payload = line.value("reason", "");
  } else {
    f.payload = line.value("payload", "");
  }
  return f;
}

}  // namespace

Gateway::Gateway(GatewayOptions options)
    : fake_(test_support::FAKE_SERVICE_PROGRAM, fake_options(options)) {}

asio::awaitable<std::optional<Json>> Gateway::wait(std::function<bool(const Json&)> match) {
  auto waiting = [this, match = std::move(match)]() -> asio::awaitable<std::optional<Json>> {
    co_return fake_.wait_for(match);
  };
  auto found = asio::co_spawn(waiter_, waiting(), asio::use_awaitable);
  co_return co_await std::move(found);
}

void Gateway::command(Json command) {
  command["connection"] = connection_;
  fake_.command(std::move(command));
}

namespace {

// The daemon's side of the upgrade on an open stream.
template <class WebSocket>
asio::awaitable<void> handshake(WebSocket& ws, std::uint16_t port) {
  configure_websocket(ws);
  co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), std::string(kGatewayPath),
                              asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> Gateway::took_upgrade() {
  int nth = ++upgrades_;
  int count = 0;
  auto upgrade = co_await wait(
      [&](const Json& j) { return j.value("event", "") == "upgrade" && ++count == nth; });
  if (!upgrade || !upgrade->contains("status"))
    throw std::runtime_error("the gateway did not take the upgrade");
  connection_ = (*upgrade)["connection"].get<int>();
  seen_ = 0;
}

template <class WebSocket>
asio::awaitable<WebSocket> Gateway::connect(asio::any_io_executor ex) {
  WebSocket ws(ex);
  co_await boost::beast::get_lowest_layer(ws).async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()), asio::use_awaitable);
  co_await handshake(ws, port());
  co_await took_upgrade();
  co_return ws;
}

namespace {

asio::ssl::stream<tcp::socket>& tls_layer(TlsWebSocket& ws) {
  return ws.next_layer();
}
asio::ssl::stream<tcp::socket>& tls_layer(CorkedTlsWebSocket& ws) {
  return ws.next_layer().next_layer();
}

}  // namespace

template <class WebSocket>
asio::awaitable<WebSocket> Gateway::connect_tls(asio::any_io_executor ex, asio::ssl::context& tls) {
  WebSocket ws(ex, tls);
  auto& stream = tls_layer(ws);
  stream.set_verify_mode(asio::ssl::verify_peer);
  stream.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
  co_await stream.next_layer().async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()), asio::use_awaitable);
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  co_await handshake(ws, port());
  co_await took_upgrade();
  co_return ws;
}

template asio::awaitable<PlainWebSocket> Gateway::connect(asio::any_io_executor);
template asio::awaitable<CorkedPlainWebSocket> Gateway::connect(asio::any_io_executor);
template asio::awaitable<TlsWebSocket> Gateway::connect_tls(asio::any_io_executor,
                                                            asio::ssl::context&);
template asio::awaitable<CorkedTlsWebSocket> Gateway::connect_tls(asio::any_io_executor,
                                                                  asio::ssl::context&);

asio::awaitable<std::optional<Frame>> Gateway::next() {
  std::size_t count = 0;
  const std::size_t nth = seen_;
  auto line = co_await wait([&](const Json& j) {
    bool ours = of_connection(j, connection_, "frame") || of_connection(j, connection_, "closed");
    return ours && count++ == nth;
  });
  if (!line) throw std::runtime_error("the gateway logged neither a frame nor the end");
  if ((*line)["event"] == "closed") co_return std::nullopt;
  ++seen_;
  co_return frame_of(*line);
}

asio::awaitable<std::vector<Frame>> Gateway::texts(std::size_t count) {
  std::size_t seen = 0;
  auto last = co_await wait([&](const Json& j) {
    return of_connection(j, connection_, "frame") && j["opcode"] == kText && ++seen == count;
  });
  std::vector<Frame> out;
  if (!last) co_return out;
  for (const auto& line : fake_.events("frame"))
    if (line["connection"] == connection_ && line["opcode"] == kText && out.size() < count)
      out.push_back(frame_of(line));
  co_return out;
}

asio::awaitable<std::optional<Frame>> Gateway::next_but_pings() {
  for (;;) {
    auto frame = co_await next();
    if (!frame || frame->opcode != kPing) co_return frame;
  }
}

void Gateway::send_frame(Json frame) {
  frame["cmd"] = "ws_send";
  command(std::move(frame));
}

void Gateway::shut_down_sending() {
  command({{"cmd", "ws_shutdown"}});
}

void Gateway::reset() {
  command({{"cmd", "ws_reset"}});
}

void Gateway::stop_reading() {
  command({{"cmd", "ws_stop_reading"}});
}

void Gateway::read_on() {
  command({{"cmd", "ws_read"}});
}

}  // namespace tessild::runtime::testing
