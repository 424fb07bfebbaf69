#include "runtime/gateway.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/async/oneshot.hpp"

namespace tessild::runtime::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string header(std::uint8_t opcode, std::uint64_t n, bool fin, bool mask) {
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0F)));
  const std::uint8_t mask_bit = mask ? 0x80 : 0x00;
  if (n < 126) {
    out.push_back(static_cast<char>(mask_bit | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(mask_bit | 126));
    for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  }
  return out;
}

}  // namespace

std::string frame_header(std::uint8_t opcode, std::uint64_t length, bool fin) {
  return header(opcode, length, fin, false);
}

std::string frame_bytes(std::uint8_t opcode, std::string_view payload, bool fin, bool mask) {
  std::string out = header(opcode, payload.size(), fin, mask);
  const std::array<char, 4> key = {'\x12', '\x34', '\x56', '\x78'};
  if (mask) out.append(key.data(), key.size());
  const std::size_t start = out.size();
  out.append(payload);
  if (mask)
    for (std::size_t i = 0; i < payload.size(); ++i) out[start + i] ^= key[i % 4];
  return out;
}

std::string close_payload(std::uint16_t code) {
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

namespace {

// One whole frame from the front of `bytes` (starting at `at`), or nothing
// while it is incomplete.
std::optional<Frame> take_frame(const std::string& bytes, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  const std::size_t have = bytes.size() - at;
  if (have < 2) return std::nullopt;
  Frame f;
  f.fin = (byte(0) & 0x80) != 0;
  f.opcode = byte(0) & 0x0F;
  const bool masked = (byte(1) & 0x80) != 0;
  std::uint64_t n = byte(1) & 0x7F;
  std::size_t pos = 2;
  if (n >= 126) {
    const std::size_t width = n == 126 ? 2 : 8;
    if (have < pos + width) return std::nullopt;
    n = 0;
    for (std::size_t i = 0; i < width; ++i) n = (n << 8) | byte(pos + i);
    pos += width;
  }
  std::array<std::uint8_t, 4> key{};
  if (masked) {
    if (have < pos + 4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) key[i] = byte(pos + i);
    pos += 4;
  }
  if (have < pos + n) return std::nullopt;
  f.payload = bytes.substr(at + pos, n);
  if (masked)
    for (std::size_t i = 0; i < f.payload.size(); ++i)
      f.payload[i] ^= static_cast<char>(key[i % 4]);
  at += pos + n;
  return f;
}

}  // namespace

struct Gateway::State {
  State(asio::any_io_executor e, GatewayOptions o)
      : ex(std::move(e)),
        options(o),
        acceptor(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  asio::any_io_executor ex;
  GatewayOptions options;
  tcp::acceptor acceptor;
  // Of the connection: what was read (nothing at its end), what to write
  // (nothing: shut the sending side down).
  std::optional<async::Receiver<std::optional<Frame>>> seen;
  std::optional<async::Sender<std::optional<std::string>>> writes;

  void send(std::optional<std::string> bytes) {
    if (writes) (void)writes->send(std::move(bytes));
  }
};

namespace {

asio::awaitable<void> write_loop(std::shared_ptr<tcp::socket> socket,
                                 async::Receiver<std::optional<std::string>> writes) {
  while (auto bytes = co_await writes.receive()) {
    if (!*bytes) {
      boost::system::error_code ignored;
      socket->shutdown(tcp::socket::shutdown_send, ignored);
      continue;
    }
    auto [ec, n] = co_await asio::async_write(*socket, asio::buffer(**bytes),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

asio::awaitable<void> read_loop(std::shared_ptr<tcp::socket> socket,
                                std::weak_ptr<Gateway::State> weak,
                                async::Sender<std::optional<Frame>> seen) {
  std::string pending;
  std::size_t at = 0;
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    auto [ec, n] =
        co_await socket->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    pending.append(chunk.data(), n);
    while (auto frame = take_frame(pending, at)) {
      if (auto state = weak.lock()) {
        const auto& o = state->options;
        if (frame->opcode == PING && o.on_ping == OnPing::Pong)
          state->send(frame_bytes(PONG, frame->payload));
        if (frame->opcode == PING && o.on_ping == OnPing::Binary)
          state->send(frame_bytes(BINARY, ""));
        if (frame->opcode == CLOSE && o.answer_close) {
          state->send(frame_bytes(CLOSE, frame->payload));
          state->send(std::nullopt);
        }
        if (frame->opcode == TEXT && o.echo_text) state->send(frame_bytes(TEXT, frame->payload));
      }
      (void)seen.send(std::move(*frame));
    }
    if (at > pending.size() / 2) {
      pending.erase(0, at);
      at = 0;
    }
  }
  (void)seen.send(std::nullopt);
  boost::system::error_code ignored;
  socket->close(ignored);
}

asio::awaitable<void> accept_one(std::shared_ptr<Gateway::State> state) {
  auto strand = asio::make_strand(state->ex);
  tcp::socket accepted = co_await state->acceptor.async_accept(strand, asio::use_awaitable);
  boost::beast::websocket::stream<tcp::socket> ws(std::move(accepted));
  co_await ws.async_accept(asio::use_awaitable);
  auto socket = std::make_shared<tcp::socket>(std::move(ws.next_layer()));
  socket->set_option(tcp::no_delay(true));

  auto [seen_tx, seen_rx] = async::make_queue<std::optional<Frame>>();
  auto [writes_tx, writes_rx] = async::make_queue<std::optional<std::string>>();
  state->seen.emplace(std::move(seen_rx));
  state->writes.emplace(std::move(writes_tx));
  asio::co_spawn(strand, write_loop(socket, std::move(writes_rx)), asio::detached);
  asio::co_spawn(strand, read_loop(socket, state, std::move(seen_tx)), asio::detached);
}

}  // namespace

Gateway::Gateway(asio::any_io_executor ex, GatewayOptions options)
    : state_(std::make_shared<State>(std::move(ex), options)) {}

Gateway::~Gateway() {
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
}

std::uint16_t Gateway::port() const {
  return state_->acceptor.local_endpoint().port();
}

asio::awaitable<PlainWebSocket> Gateway::connect() {
  auto [accepted_tx, accepted_rx] = async::make_oneshot<std::monostate>();
  asio::co_spawn(state_->ex, accept_one(state_),
                 [tx = std::make_shared<decltype(accepted_tx)>(std::move(accepted_tx))](
                     std::exception_ptr error) {
                   if (!error) (void)tx->send(std::monostate{});
                 });
  tcp::socket client(asio::make_strand(state_->ex));
  co_await client.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()),
                                asio::use_awaitable);
  PlainWebSocket ws(std::move(client));
  configure_websocket(ws);
  co_await ws.async_handshake("127.0.0.1:" + std::to_string(port()), "/runtime/ws",
                              asio::use_awaitable);
  auto accepted = co_await accepted_rx.receive();
  if (!accepted) throw std::runtime_error("the gateway did not accept the connection");
  co_return ws;
}

asio::awaitable<std::optional<Frame>> Gateway::next() {
  if (!state_->seen) co_return std::nullopt;
  auto item = co_await state_->seen->receive();
  if (!item) co_return std::nullopt;
  co_return std::move(*item);
}

asio::awaitable<std::optional<Frame>> Gateway::next_but_pings() {
  for (;;) {
    auto frame = co_await next();
    if (!frame || frame->opcode != PING) co_return frame;
  }
}

void Gateway::send(std::uint8_t opcode, std::string payload) {
  state_->send(frame_bytes(opcode, payload));
}

void Gateway::send_raw(std::string bytes) {
  state_->send(std::move(bytes));
}

void Gateway::shut_down_sending() {
  state_->send(std::nullopt);
}

}  // namespace tessild::runtime::testing
