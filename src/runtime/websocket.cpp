#include "runtime/websocket.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/async/interval.hpp"
#include "base/async/queue.hpp"
#include "base/async/task.hpp"
#include "base/async/wait_set.hpp"
#include "base/async/watch.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/overloaded.hpp"
#include "base/random.hpp"
#include "platform/socket_options.hpp"
#include "runtime/backlog.hpp"
#include "runtime/keepalive.hpp"

namespace tessild::runtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

// The socket task owns the channel's two queues and the stream. It serves
// four sources: the application's outgoing queue (until it closes), the
// end of reading, the ping schedule and the closing handshake. The read,
// the close and a sleeper for the next tick run beside the task on its
// strand, leave their outcome in the socket's state and ring its doorbell;
// the task looks at every source that may be ready, starting at a random
// one so that none is favoured. Each whole message read is handed on by
// the read itself, which saves the task a wake-up per message. The task
// takes everything queued for sending under one lock and sends it in
// order, one message per look at the sources. A message thus crosses one
// queue each way, and goes out as JSON written in place into one reused
// buffer.

enum Source : unsigned { Outgoing, Read, Tick, Close };
constexpr unsigned kSourceCount = Close + 1;

// Past these, a buffer is given back once its message is done, so that
// one huge message does not keep its memory for the link's lifetime.
constexpr std::size_t kKeptTextBytes = std::size_t{64} << 10;
constexpr std::size_t kKeptPayloadBytes = std::size_t{1} << 20;

// Messages sent in a row before the task looks at its other sources.
constexpr int kRunMessages = 64;

// How often a write that waits is looked at: a stalled peer is dropped
// within this much of the silence limit.
constexpr std::chrono::milliseconds kWriteLookPeriod{250};

using Doorbell = async::WatchSender<std::monostate>;

template <class T>
struct IsCorked : std::false_type {};
template <class Next>
struct IsCorked<CorkedStream<Next>> : std::true_type {};

template <class Stream>
void cork(Stream& ws, bool on) {
  if constexpr (IsCorked<typename Stream::next_layer_type>::value) ws.next_layer().cork(on);
}

template <class Stream>
struct Socket {
  Socket(Stream s, async::Clock& c, asio::any_io_executor e, Doorbell d)
      : ws(std::move(s)), clock(&c), strand(std::move(e)), doorbell(std::move(d)) {}
  Stream ws;
  async::Clock* clock;
  asio::any_io_executor strand;  // the task's; everything on the stream runs there
  Doorbell doorbell;
  async::Clock::time_point last_seen;
  // Where the read hands each message on; emptied once the task ends.
  std::optional<async::Sender<ToRuntimeMessage>> incoming;
  // The one read in flight; `read_ended` once reading is over for good: the
  // peer closed, the stream broke, a frame was bad or `incoming` is gone.
  beast::flat_buffer payload;
  bool reading = false;
  bool read_ended = false;
  bool task_ended = false;
  // The closing handshake, which runs beside the task's loop.
  bool closing_running = false;
  bool close_ended = false;
  error_code close_error;
  // A write or a ping under way, which the task waits for, counted when
  // done; and when its run of writes began.
  bool writing = false;
  std::uint64_t writes_done = 0;
  async::Clock::time_point writes_began;
  std::shared_ptr<LinkBacklog> backlog;
  std::size_t read_out_bytes = kReadOutBytes;
};

// What a message cost the backlog, given back once it is written or gone.
std::size_t held_bytes_of(const FromRuntimeMessage& message) {
  const auto* acp = std::get_if<Acp>(&message);
  return acp ? acp->held_bytes : 0;
}

template <class Stream>
void discharge(Socket<Stream>& s, std::size_t held) {
  if (held) s.backlog->discharge(held);
}

// Whether reading goes on after this message.
template <class Stream>
bool hand_on(Socket<Stream>& s) {
  if (s.ws.got_text()) {
    auto data = s.payload.cdata();
    auto message = read_to_runtime_message(
        std::string_view(static_cast<const char*>(data.data()), data.size()));
    if (!message) {
      log::warn(kWebsocketLogTarget, "dropping malformed WebSocket frame",
                {{"error", message.error().what()}});
    } else if (!s.incoming->send(std::move(*message))) {
      return false;
    }
  }
  s.payload.clear();
  if (s.payload.capacity() > kKeptPayloadBytes) s.payload.shrink_to_fit();
  return true;
}

// A Beast read that is cancelled leaves the stream unusable, so the read
// is never abandoned half way; it ends when the socket is closed under it.
template <class Stream>
void start_read(const std::shared_ptr<Socket<Stream>>& s) {
  s->reading = true;
  s->ws.async_read(s->payload, asio::bind_executor(s->strand, [s](error_code ec, std::size_t) {
                     s->last_seen = s->clock->now();
                     s->reading = false;
                     if (!ec && !s->task_ended && hand_on(*s)) {
                       start_read(s);
                       return;
                     }
                     // The stream has sent the peer its Close (1009) by now.
                     if (ec == websocket::error::message_too_big)
                       log::warn(kWebsocketLogTarget,
                                 "closing a WebSocket whose message is over the size limit",
                                 {{"limit_bytes", kMaxMessageBytes}});
                     s->read_ended = true;
                     (void)s->doorbell.send({});
                   }));
}

template <class Stream>
void start_close(const std::shared_ptr<Socket<Stream>>& s) {
  if constexpr (IsCorked<typename Stream::next_layer_type>::value) s->ws.next_layer().close_asked();
  s->closing_running = true;
  s->ws.async_close(websocket::close_code::normal,
                    asio::bind_executor(s->strand, [s](error_code ec) {
                      s->closing_running = false;
                      s->close_ended = true;
                      s->close_error = ec;
                      (void)s->doorbell.send({});
                    }));
}

constexpr std::size_t kReadOutChunk = std::size_t{64} << 10;

template <class Stream>
asio::awaitable<void> close_after(std::shared_ptr<Socket<Stream>> s, async::Clock::duration after) {
  co_await s->clock->sleep_for(after);
  error_code ignored;
  beast::get_lowest_layer(s->ws).close(ignored);
}

// Ends once the peer ends the stream, once read_out_bytes are read, or when
// the deadline closes the socket under the read.
template <class Stream>
asio::awaitable<void> read_out_peer(std::shared_ptr<Socket<Stream>> s) {
  auto deadline = async::spawn(s->strand, close_after(s, kReadOutTime));
  std::vector<char> scratch(kReadOutChunk);
  for (std::size_t read = 0; read < s->read_out_bytes;) {
    auto [ec, n] = co_await s->ws.next_layer().async_read_some(asio::buffer(scratch),
                                                               asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    read += n;
  }
}

// Messages charged to the backlog that the peer will never get.
struct Unsent {
  std::size_t messages = 0;
  std::size_t bytes = 0;

  void add(std::size_t held) {
    if (!held) return;
    ++messages;
    bytes += held;
  }
  void warn() const {
    if (!messages) return;
    log::warn(kWebsocketLogTarget, "the link ended before sending what it held for the peer",
              {{"messages", messages}, {"bytes", bytes}});
  }
};

// What shows a waiting write moving: another write done, or the peer
// taking some of what the kernel holds for it.
template <class Stream>
std::uint64_t write_progress(Socket<Stream>& s) {
  auto unacked = platform::socket_unacked_bytes(beast::get_lowest_layer(s.ws).native_handle());
  return (s.writes_done << 32) ^ static_cast<std::uint64_t>(unacked.value_or(0));
}

// Marks the next tick due when its time comes and wakes the task; the
// task's loop then need not read the clock for every message. Until the
// task takes the tick, which replaces this, it watches the write the task
// waits for: a peer that takes nothing for the silence limit is dropped as
// one that stopped answering pings, which ends the write.
template <class Stream>
asio::awaitable<void> ring_at(std::shared_ptr<Socket<Stream>> s, async::Clock::time_point due,
                              std::shared_ptr<std::atomic<bool>> tick_due) {
  async::Clock& clock = *s->clock;
  co_await clock.sleep_until(due);
  tick_due->store(true, std::memory_order_release);
  (void)s->doorbell.send({});
  WriteWatch watch;
  for (;;) {
    co_await clock.sleep_for(kWriteLookPeriod);
    if (s->task_ended) co_return;
    if (!s->writing) continue;
    const auto now = clock.now();
    auto drop = watch.look(now, s->writes_began, write_progress(*s));
    if (!drop) {
      auto verdict = tick_verdict(now, s->last_seen, true);
      if (const auto* silent = std::get_if<Drop>(&verdict)) drop = *silent;
    }
    if (!drop) continue;
    log::warn(kWebsocketLogTarget, "closing a WebSocket that stopped answering pings",
              {{"silent_for_ms", drop->silent_for_ms}});
    error_code ignored;
    beast::get_lowest_layer(s->ws).close(ignored);
    co_return;
  }
}

template <class Stream>
asio::awaitable<void> run_websocket(std::shared_ptr<Socket<Stream>> s,
                                    async::WatchReceiver<std::monostate> doorbell,
                                    async::Receiver<FromRuntimeMessage> outgoing_rx,
                                    async::Sender<ToRuntimeMessage> incoming_tx) {
  async::Clock& clock = *s->clock;
  s->last_seen = clock.now();
  // Beast answers pings and a Close inside the read; they count as frames
  // all the same, or a link that only answers pings would be dropped.
  s->ws.control_callback([raw = s.get()](websocket::frame_type kind, beast::string_view) {
    raw->last_seen = raw->clock->now();
    // The peer began the closing handshake: the stream answers and ends it
    // in good order.
    if constexpr (IsCorked<typename Stream::next_layer_type>::value)
      if (kind == websocket::frame_type::close) raw->ws.next_layer().close_asked();
  });

  std::optional<async::Receiver<FromRuntimeMessage>> outgoing(std::move(outgoing_rx));
  // What was taken off the queue in one go and is not sent yet: ahead of
  // everything still queued.
  async::Ring<FromRuntimeMessage> taken;
  s->incoming.emplace(std::move(incoming_tx));
  async::Interval pings(clock, kPingPeriod, async::MissedTick::Delay);
  async::Task<void> ringer;
  // The first tick is due at once.
  auto tick_due = std::make_shared<std::atomic<bool>>(true);
  bool closing = false;
  std::string text;
  // The wait for a ring or the queue, kept from one wait to the next.
  std::vector<async::Readiness> sources;
  sources.push_back(outgoing->readiness());
  sources.push_back(doorbell.readiness());
  async::WaitSet ring_or_queue(std::move(sources));
  start_read(s);

  // No text and no ping is sent from now on; the loop reads on until the
  // stream ends.
  auto close_in_good_order = [&] {
    closing = true;
    start_close(s);
  };
  // What the message being written cost the backlog, and the one whose
  // write failed.
  std::size_t writing_held = 0;
  std::size_t failed_held = 0;
  // The next message written from where the queue left it, and dropped
  // before the write; says whether there is a text to write. The write
  // itself stands in the loop, which spares a coroutine per message.
  auto next_text = [&]() -> bool {
    auto written = write_from_runtime_message(taken.front(), text);
    writing_held = held_bytes_of(taken.front());
    taken.pop_front();
    if (written) return true;
    // As if the application had let go: what is queued behind it is
    // dropped, later sends fail, and the link closes in good order.
    discharge(*s, std::exchange(writing_held, 0));
    for (; !taken.empty(); taken.pop_front()) discharge(*s, held_bytes_of(taken.front()));
    outgoing.reset();
    close_in_good_order();
    return false;
  };
  // Sends what was taken, up to kRunMessages of it, before the sources are
  // looked at again. Over a corked stream each write but the run's last is
  // held, and the last carries them all out: a run leaves in few writes,
  // and nothing stays held past it. Says whether the task goes on.
  auto send_run = [&]() -> asio::awaitable<bool> {
    s->writes_began = clock.now();
    for (int sent = 1; next_text(); ++sent) {
      const bool more = !taken.empty() && sent < kRunMessages;
      cork(s->ws, more);
      s->ws.text(true);
      s->writing = true;
      auto [ec, n] =
          co_await s->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
      s->writing = false;
      ++s->writes_done;
      // A message whose write failed never reached the peer: it is counted
      // with what the link held at its end.
      const std::size_t held = std::exchange(writing_held, 0);
      if (ec)
        failed_held = held;
      else
        discharge(*s, held);
      cork(s->ws, false);
      if (text.capacity() > kKeptTextBytes) std::string().swap(text);
      if (ec) co_return false;
      if (!more) break;
    }
    co_return true;
  };
  // Each step says whether the task goes on.
  auto on_tick = [&]() -> asio::awaitable<bool> {
    const auto taken_at = clock.now();
    enum class TickStep { Ping, Watch, Drop };
    auto step = std::visit(overloaded{
                               [](const Ping&) { return TickStep::Ping; },
                               [](const Skip&) { return TickStep::Watch; },
                               [](const Drop& drop) {
                                 log::warn(kWebsocketLogTarget,
                                           "closing a WebSocket that stopped answering pings",
                                           {{"silent_for_ms", drop.silent_for_ms}});
                                 return TickStep::Drop;
                               },
                           },
                           tick_verdict(taken_at, s->last_seen, closing));
    if (step == TickStep::Drop) co_return false;
    if (step == TickStep::Ping) {
      // A ping waits behind a write, and as long: the watch covers it too.
      s->writes_began = taken_at;
      s->writing = true;
      auto [ec] = co_await s->ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
      s->writing = false;
      ++s->writes_done;
      if (ec) co_return false;
    }
    // A tick taken late moves the schedule: the next is a full period on.
    pings.take_at(taken_at);
    tick_due->store(false, std::memory_order_relaxed);
    ringer = async::spawn(s->strand, ring_at(s, pings.deadline(), tick_due));
    co_return true;
  };

  for (bool going = true; going;) {
    // Seen before looking, so a ring from now on ends the wait below.
    (void)doorbell.borrow_and_update();
    bool outgoing_ended = false;
    auto ready = [&](unsigned source) -> bool {
      switch (source) {
        case Outgoing: {
          if (closing || !outgoing) return false;
          if (!taken.empty()) return true;
          auto got = outgoing->try_receive_all(taken);
          if (got) return true;
          outgoing_ended = got.error() == async::TryRecvError::Closed;
          return outgoing_ended;
        }
        case Read:
          return s->read_ended;
        case Tick:
          return tick_due->load(std::memory_order_acquire);
        default:
          return s->close_ended;
      }
    };
    const auto start = static_cast<unsigned>(random_below(kSourceCount));
    unsigned source = kSourceCount;
    for (unsigned k = 0; k < kSourceCount && source == kSourceCount; ++k)
      if (ready((start + k) % kSourceCount)) source = (start + k) % kSourceCount;

    switch (source) {
      case Outgoing:
        if (outgoing_ended)
          close_in_good_order();
        else
          going = co_await send_run();
        break;
      case Read:
        going = false;
        break;
      case Tick:
        going = co_await on_tick();
        break;
      case Close:
        s->close_ended = false;
        going = !s->close_error;
        break;
      default:
        // Nothing yet: wait for a ring or, unless closing, the queue.
        if (closing || !outgoing)
          (void)co_await doorbell.changed();
        else
          co_await ring_or_queue.until_any();
        break;
    }
  }

  if constexpr (IsCorked<typename Stream::next_layer_type>::value) {
    if (s->ws.next_layer().teardown_left() && !s->reading && !s->closing_running)
      co_await read_out_peer(s);
  }
  // No Close and no TLS close_notify here: what still runs on the stream
  // ends with the socket, and the stream outlives it.
  error_code ignored;
  beast::get_lowest_layer(s->ws).close(ignored);
  ringer.abort();
  s->task_ended = true;
  // What the application queued and the peer never got is said, not
  // dropped in silence; nobody waits for room any more. Counted by what
  // each message was charged, so that no send racing the end is missed
  // or counted twice.
  Unsent unsent;
  unsent.add(failed_held);
  if (outgoing) (void)outgoing->try_receive_all(taken);
  for (const auto& message : taken) unsent.add(held_bytes_of(message));
  unsent.warn();
  s->backlog->end();
  while (s->reading || s->closing_running) (void)co_await doorbell.changed();
  s->incoming.reset();
  s.reset();
  // The application learns of the end from `incoming`; the next message it
  // sends is lost, and from then on sending fails. What it sent before and
  // was not sent on is lost instead, and sending fails at once, as when
  // those messages were still queued.
  if (!outgoing || !taken.empty()) co_return;
  auto last = co_await outgoing->receive();
  // That one, and what came with it before the queue closed, are lost
  // too: said as well.
  outgoing->close();
  Unsent late;
  if (last) late.add(held_bytes_of(*last));
  for (taken.clear(); outgoing->try_receive_all(taken); taken.clear())
    for (const auto& message : taken) late.add(held_bytes_of(message));
  late.warn();
}

// Asio's strand stacked on a strand can free the inner one's state while
// it still runs handlers, once the stacked one goes with several threads
// running the context: the socket task's strand never stacks.
asio::any_io_executor beneath_strands(asio::any_io_executor ex) {
  for (;;) {
    if (const auto* s = ex.target<asio::strand<asio::io_context::executor_type>>())
      return s->get_inner_executor();
    const auto* s = ex.target<asio::strand<asio::any_io_executor>>();
    if (!s) return ex;
    asio::any_io_executor inner = s->get_inner_executor();
    ex = std::move(inner);
  }
}

// The task's one strand stands on what lies beneath the stream's strands,
// never on a strand. Straight over an io_context's executor it fits in the
// type-erased executor without an allocation, and its dispatches skip a
// second layer of type erasure; every completion on the stream goes
// through it.
asio::any_io_executor task_strand(const asio::any_io_executor& ex) {
  const auto beneath = beneath_strands(ex);
  if (const auto* io = beneath.target<asio::io_context::executor_type>())
    return asio::make_strand(*io);
  return asio::make_strand(beneath);
}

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
  ws.read_message_max(kMaxMessageBytes);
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

  async::Clock& clock = *options.clock;
  // The task's own strand, which the stream's handlers share.
  auto strand = task_strand(ws.get_executor());
  auto [doorbell_tx, doorbell_rx] = async::make_watch(std::monostate{});
  auto [outgoing_tx, outgoing_rx] = async::make_queue<FromRuntimeMessage>();
  auto [incoming_tx, incoming_rx] = async::make_queue<ToRuntimeMessage>();
  auto socket =
      std::make_shared<Socket<Stream>>(std::move(ws), clock, strand, std::move(doorbell_tx));
  auto backlog = std::make_shared<LinkBacklog>();
  socket->backlog = backlog;
  socket->read_out_bytes = options.read_out_bytes;
  asio::co_spawn(strand,
                 run_websocket(std::move(socket), std::move(doorbell_rx), std::move(outgoing_rx),
                               std::move(incoming_tx)),
                 asio::detached);
  return RuntimeChannel{std::move(outgoing_tx), std::move(incoming_rx), std::move(backlog)};
}

template void configure_websocket(PlainWebSocket&);
template void configure_websocket(TlsWebSocket&);
template RuntimeChannel spawn_websocket_transport(PlainWebSocket, TransportOptions);
template RuntimeChannel spawn_websocket_transport(TlsWebSocket, TransportOptions);
template void configure_websocket(CorkedPlainWebSocket&);
template void configure_websocket(CorkedTlsWebSocket&);
template RuntimeChannel spawn_websocket_transport(CorkedPlainWebSocket, TransportOptions);
template RuntimeChannel spawn_websocket_transport(CorkedTlsWebSocket, TransportOptions);

}  // namespace tessild::runtime
