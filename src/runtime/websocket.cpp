#include "runtime/websocket.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/async/interval.hpp"
#include "base/async/task.hpp"
#include "base/log.hpp"
#include "runtime/keepalive.hpp"

namespace tessild::runtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

// The socket task waits on one queue, its inbox, fed by three sources:
// the outbound pump's texts (and the end of them), the reader (a message,
// or the end of reading) and the ping interval (a tick). The sources run
// beside the task and each keeps at most what it is handing over, so the
// inbox holds them in the order they became ready and no source is
// favoured.

// A message's JSON text, from the outbound pump.
struct Text {
  std::string json;
};
// The outbound pump let go of its port: nothing more will be sent.
struct OutgoingEnded {};
// One whole message from the stream.
struct Received {
  bool text = false;
  beast::flat_buffer payload;
  std::string_view view() const {
    auto data = payload.cdata();
    return {static_cast<const char*>(data.data()), data.size()};
  }
};
// The read ended: the peer closed, the stream broke or a frame was bad.
struct ReadEnded {};
// The closing handshake finished; a failure ends the task.
struct CloseFinished {
  error_code error;
};
struct Tick {};

using Input = std::variant<Text, OutgoingEnded, Received, ReadEnded, CloseFinished, Tick>;

template <class Stream>
struct Socket {
  Socket(Stream s, async::Clock& c) : ws(std::move(s)), clock(&c) {}
  Stream ws;
  async::Clock* clock;
  async::Clock::time_point last_seen;
};

// Keeps one read outstanding and hands each message on, reading the next
// only once the task has taken it. A Beast read that is cancelled leaves
// the stream unusable, so the read is never abandoned half way; it ends
// when the socket is closed under it. `using_stream` ends with it.
template <class Stream>
asio::awaitable<void> read_messages(std::shared_ptr<Socket<Stream>> s, async::Sender<Input> inbox,
                                    async::Receiver<std::monostate> taken,
                                    [[maybe_unused]] async::Sender<std::monostate> using_stream) {
  for (;;) {
    Received message;
    auto [ec, n] = co_await s->ws.async_read(message.payload, asio::as_tuple(asio::use_awaitable));
    // Stamped as it arrives, however long it then waits in the inbox.
    s->last_seen = s->clock->now();
    if (ec) {
      (void)inbox.send(ReadEnded{});
      co_return;
    }
    message.text = s->ws.got_text();
    if (!inbox.send(std::move(message))) co_return;
    if (!co_await taken.receive()) co_return;
  }
}

// Ticks at once, then every period. The next tick is waited for only once
// the task has handled this one, so ticks never pile up in the inbox; one
// that comes due while the task is held up follows when it is free, and
// the later ones a period on from then.
asio::awaitable<void> tick_pings(async::Clock& clock, async::Sender<Input> inbox,
                                 async::Receiver<std::monostate> handled) {
  async::Interval pings(clock, PING_PERIOD, async::MissedTick::Delay);
  for (;;) {
    co_await pings.tick();
    if (!inbox.send(Tick{})) co_return;
    if (!co_await handled.receive()) co_return;
  }
}

template <class Stream>
asio::awaitable<error_code> close_normally(std::shared_ptr<Socket<Stream>> s) {
  auto [ec] = co_await s->ws.async_close(websocket::close_code::normal,
                                         asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

template <class Stream>
asio::awaitable<void> run_websocket(std::shared_ptr<Socket<Stream>> s, async::Receiver<Input> inbox,
                                    async::Sender<Input> to_inbox,
                                    async::Sender<ToRuntimeMessage> incoming) {
  auto ex = co_await asio::this_coro::executor;
  async::Clock& clock = *s->clock;
  s->last_seen = clock.now();
  // Beast answers pings and a Close inside the read; they count as frames
  // all the same, or a link that only answers pings would be dropped.
  s->ws.control_callback([raw = s.get()](websocket::frame_type, beast::string_view) {
    raw->last_seen = raw->clock->now();
  });

  // The reader and the close each hold a sender of `users`; its end tells
  // that both have let go of the stream.
  auto [users_tx, users] = async::make_queue<std::monostate>();
  std::optional<async::Sender<std::monostate>> using_stream(std::move(users_tx));
  std::optional<async::Sender<std::monostate>> taken;
  std::optional<async::Sender<std::monostate>> tick_handled;
  async::Task<void> ticker;
  {
    auto [taken_tx, taken_rx] = async::make_queue<std::monostate>();
    taken.emplace(std::move(taken_tx));
    // On this task's strand, like everything else that touches the stream.
    asio::co_spawn(ex, read_messages(s, to_inbox, std::move(taken_rx), *using_stream),
                   asio::detached);
    auto [handled_tx, handled_rx] = async::make_queue<std::monostate>();
    tick_handled.emplace(std::move(handled_tx));
    ticker = async::spawn(ex, tick_pings(clock, to_inbox, std::move(handled_rx)));
  }
  bool closing = false;

  // Each step says whether the task goes on.
  auto on_outgoing_ended = [&]() -> bool {
    // Close in good order beside the loop, which reads on until the
    // stream ends; no text and no ping is sent from now on.
    closing = true;
    asio::co_spawn(ex, close_normally(s),
                   [tx = to_inbox, user = *using_stream](std::exception_ptr, error_code ec) {
                     (void)tx.send(CloseFinished{ec});
                   });
    return true;
  };
  auto on_received = [&](const Received& received) -> bool {
    (void)taken->send(std::monostate{});
    if (!received.text) return true;
    auto message = read_to_runtime_message(received.view());
    if (!message) {
      log::warn(WEBSOCKET_LOG_TARGET, "dropping malformed WebSocket frame",
                {{"error", message.error().what()}});
      return true;
    }
    return static_cast<bool>(incoming.send(std::move(*message)));
  };
  auto on_tick = [&]() -> asio::awaitable<bool> {
    auto verdict = tick_verdict(clock.now(), s->last_seen, closing);
    if (auto* drop = std::get_if<Drop>(&verdict)) {
      log::warn(WEBSOCKET_LOG_TARGET, "closing a WebSocket that stopped answering pings",
                {{"silent_for_ms", drop->silent_for_ms}});
      co_return false;
    }
    if (std::holds_alternative<Ping>(verdict)) {
      auto [ec] = co_await s->ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return false;
    }
    (void)tick_handled->send(std::monostate{});
    co_return true;
  };

  for (bool going = true; going;) {
    // Never empty: this task holds a sender of its own inbox.
    Input input = std::move(*co_await inbox.receive());
    if (auto* text = std::get_if<Text>(&input)) {
      s->ws.text(true);
      auto [ec, n] =
          co_await s->ws.async_write(asio::buffer(text->json), asio::as_tuple(asio::use_awaitable));
      going = !ec;
    } else if (std::holds_alternative<OutgoingEnded>(input)) {
      going = on_outgoing_ended();
    } else if (auto* received = std::get_if<Received>(&input)) {
      going = on_received(*received);
    } else if (auto* closed = std::get_if<CloseFinished>(&input)) {
      going = !closed->error;
    } else if (std::holds_alternative<Tick>(input)) {
      going = co_await on_tick();
    } else {
      going = false;  // the read ended
    }
  }

  // No Close and no TLS close_notify here: whatever still runs on the
  // stream ends with the socket, and the stream outlives it.
  error_code ignored;
  beast::get_lowest_layer(s->ws).close(ignored);
  taken.reset();
  tick_handled.reset();
  ticker.abort();
  using_stream.reset();
  while (co_await users.receive()) {
  }
}

// The socket task's sending side: each message as its JSON text.
class WebSocketOutgoingPort final : public OutgoingPort {
 public:
  explicit WebSocketOutgoingPort(async::Sender<Input> inbox) : inbox_(std::move(inbox)) {}
  ~WebSocketOutgoingPort() override { (void)inbox_.send(OutgoingEnded{}); }

  asio::awaitable<Status> send(FromRuntimeMessage message) override {
    auto text = write_from_runtime_message(message);
    if (!text) co_return std::unexpected(std::move(text.error()));
    if (!inbox_.send(Text{std::move(*text)})) co_return fail("WebSocket connection closed");
    co_return Status{};
  }

 private:
  async::Sender<Input> inbox_;
};

}  // namespace

template <class NextLayer>
void configure_websocket(websocket::stream<NextLayer>& ws) {
  websocket::permessage_deflate no_deflate;
  no_deflate.client_enable = false;
  no_deflate.server_enable = false;
  ws.set_option(no_deflate);
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                websocket::stream_base::none(), false});
  ws.auto_fragment(false);
  ws.read_message_max(MAX_MESSAGE_BYTES);
  ws.secure_prng(true);
}

template <class NextLayer>
RuntimeChannel spawn_websocket_transport(websocket::stream<NextLayer> ws,
                                         TransportOptions options) {
  using Stream = websocket::stream<NextLayer>;
  configure_websocket(ws);
  // Frames leave as soon as they are written, not after the peer's ACK.
  error_code ignored;
  beast::get_lowest_layer(ws).set_option(asio::ip::tcp::no_delay(true), ignored);

  auto ex = ws.get_executor();
  async::Clock& clock = options.clock ? *options.clock : async::real_clock();
  auto [inbox_tx, inbox_rx] = async::make_queue<Input>();
  auto [incoming_tx, incoming_rx] = async::make_queue<ToRuntimeMessage>();
  auto socket = std::make_shared<Socket<Stream>>(std::move(ws), clock);
  async::spawn(
      ex, run_websocket(std::move(socket), std::move(inbox_rx), inbox_tx, std::move(incoming_tx)))
      .detach();
  return open_runtime_channel(ex, std::make_unique<WebSocketOutgoingPort>(std::move(inbox_tx)),
                              std::make_unique<QueueIncomingPort>(std::move(incoming_rx)));
}

template void configure_websocket(PlainWebSocket&);
template void configure_websocket(TlsWebSocket&);
template RuntimeChannel spawn_websocket_transport(PlainWebSocket, TransportOptions);
template RuntimeChannel spawn_websocket_transport(TlsWebSocket, TransportOptions);

}  // namespace tessild::runtime
