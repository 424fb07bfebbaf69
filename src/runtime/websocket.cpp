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
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/async/interval.hpp"
#include "base/async/select.hpp"
#include "base/async/task.hpp"
#include "base/log.hpp"
#include "runtime/keepalive.hpp"

namespace tessild::runtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

// What the socket task learns from the stream, one at a time.
struct Received {
  bool text = false;
  std::string payload;
};
// The read ended: the peer closed, the stream broke or a frame was bad.
struct ReadEnded {};
// The closing handshake finished; a failure ends the task.
struct CloseFinished {
  error_code error;
};
using StreamEvent = std::variant<Received, ReadEnded, CloseFinished>;

template <class Stream>
struct Socket {
  Socket(Stream s, async::Clock& c) : ws(std::move(s)), clock(&c) {}
  Stream ws;
  async::Clock* clock;
  async::Clock::time_point last_seen;
};

// Keeps one read outstanding and hands each message on, reading the next
// only once the loop has taken it. A Beast read that is cancelled leaves
// the stream unusable, so the read never stands in a select; it ends when
// the socket is closed under it.
template <class Stream>
asio::awaitable<void> read_messages(std::shared_ptr<Socket<Stream>> s,
                                    async::Sender<StreamEvent> events,
                                    async::Receiver<std::monostate> taken) {
  for (;;) {
    Received message;
    auto buffer = asio::dynamic_buffer(message.payload);
    auto [ec, n] = co_await s->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      (void)events.send(ReadEnded{});
      co_return;
    }
    message.text = s->ws.got_text();
    if (!events.send(std::move(message))) co_return;
    if (!co_await taken.receive()) co_return;
  }
}

template <class Stream>
asio::awaitable<error_code> close_normally(std::shared_ptr<Socket<Stream>> s) {
  auto [ec] = co_await s->ws.async_close(websocket::close_code::normal,
                                         asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

template <class Stream>
asio::awaitable<void> run_websocket(std::shared_ptr<Socket<Stream>> s,
                                    async::Receiver<std::string> outgoing,
                                    async::Sender<ToRuntimeMessage> incoming) {
  auto ex = co_await asio::this_coro::executor;
  async::Clock& clock = *s->clock;
  async::Interval pings(clock, PING_PERIOD, async::MissedTick::Delay);
  s->last_seen = clock.now();
  // Beast answers pings and a Close inside the read; they count as frames
  // all the same, or a link that only answers pings would be dropped.
  s->ws.control_callback([raw = s.get()](websocket::frame_type, beast::string_view) {
    raw->last_seen = raw->clock->now();
  });

  // The reader and the close each hold a sender of `events`, so its end
  // tells that both have let go of the stream.
  auto [events_sender, events] = async::make_queue<StreamEvent>();
  std::optional<async::Sender<StreamEvent>> events_tx(std::move(events_sender));
  std::optional<async::Sender<std::monostate>> taken;
  {
    auto [taken_tx, taken_rx] = async::make_queue<std::monostate>();
    taken.emplace(std::move(taken_tx));
    // On this task's strand, like everything else that touches the stream.
    asio::co_spawn(ex, read_messages(s, *events_tx, std::move(taken_rx)), asio::detached);
  }
  bool closing = false;

  // Each step says whether the task goes on.
  auto on_event = [&](StreamEvent event) -> bool {
    if (auto* received = std::get_if<Received>(&event)) {
      s->last_seen = clock.now();
      (void)taken->send(std::monostate{});
      if (!received->text) return true;
      auto message = read_to_runtime_message(received->payload);
      if (!message) {
        log::warn(WEBSOCKET_LOG_TARGET, "dropping malformed WebSocket frame",
                  {{"error", message.error().what()}});
        return true;
      }
      return static_cast<bool>(incoming.send(std::move(*message)));
    }
    if (auto* closed = std::get_if<CloseFinished>(&event)) return !closed->error;
    return false;  // the read ended
  };
  auto on_tick = [&]() -> asio::awaitable<bool> {
    auto verdict = tick_verdict(clock.now(), s->last_seen, closing);
    if (auto* drop = std::get_if<Drop>(&verdict)) {
      log::warn(WEBSOCKET_LOG_TARGET, "closing a WebSocket that stopped answering pings",
                {{"silent_for_ms", drop->silent_for_ms}});
      co_return false;
    }
    if (std::holds_alternative<Skip>(verdict)) co_return true;
    auto [ec] = co_await s->ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  };
  auto on_outgoing = [&](std::optional<std::string> text) -> asio::awaitable<bool> {
    if (!text) {
      // The outbound pump is gone: close in good order beside the loop,
      // which keeps reading until the stream ends.
      closing = true;
      asio::co_spawn(ex, close_normally(s), [tx = *events_tx](std::exception_ptr, error_code ec) {
        (void)tx.send(CloseFinished{ec});
      });
      co_return true;
    }
    s->ws.text(true);
    auto [ec, n] =
        co_await s->ws.async_write(asio::buffer(*text), asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  };

  for (bool going = true; going;) {
    if (!closing) {
      auto next = co_await async::select(outgoing.receive_branch(), events.receive_branch(),
                                         pings.tick_branch());
      if (next.index() == 0)
        going = co_await on_outgoing(std::move(std::get<0>(next)));
      else if (next.index() == 1)
        going = on_event(std::move(*std::get<1>(next)));
      else
        going = co_await on_tick();
    } else {
      auto next = co_await async::select(events.receive_branch(), pings.tick_branch());
      if (next.index() == 0)
        going = on_event(std::move(*std::get<0>(next)));
      else
        going = co_await on_tick();
    }
  }

  // No Close and no TLS close_notify here: whatever is still running on
  // the stream ends with the socket, and the stream outlives both.
  error_code ignored;
  beast::get_lowest_layer(s->ws).close(ignored);
  taken.reset();
  events_tx.reset();
  while (co_await events.receive()) {
  }
}

// The socket task's sending side: each message as its JSON text.
class WebSocketOutgoingPort final : public OutgoingPort {
 public:
  explicit WebSocketOutgoingPort(async::Sender<std::string> frames) : frames_(std::move(frames)) {}

  asio::awaitable<Status> send(FromRuntimeMessage message) override {
    auto text = write_from_runtime_message(message);
    if (!text) co_return std::unexpected(std::move(text.error()));
    if (!frames_.send(std::move(*text))) co_return fail("WebSocket connection closed");
    co_return Status{};
  }

 private:
  async::Sender<std::string> frames_;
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
  auto [frames_tx, frames_rx] = async::make_queue<std::string>();
  auto [incoming_tx, incoming_rx] = async::make_queue<ToRuntimeMessage>();
  auto socket = std::make_shared<Socket<Stream>>(std::move(ws), clock);
  async::spawn(ex, run_websocket(std::move(socket), std::move(frames_rx), std::move(incoming_tx)))
      .detach();
  return open_runtime_channel(ex, std::make_unique<WebSocketOutgoingPort>(std::move(frames_tx)),
                              std::make_unique<QueueIncomingPort>(std::move(incoming_rx)));
}

template void configure_websocket(PlainWebSocket&);
template void configure_websocket(TlsWebSocket&);
template RuntimeChannel spawn_websocket_transport(PlainWebSocket, TransportOptions);
template RuntimeChannel spawn_websocket_transport(TlsWebSocket, TransportOptions);

}  // namespace tessild::runtime
