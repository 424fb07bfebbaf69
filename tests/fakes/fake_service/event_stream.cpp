/*
 * Serves text/event-stream responses as coroutines that queued JSON commands drive.
 * serve_event_stream registers an OpenStream under its connection number, sends the head, runs the
 * rule's own events as a first command and then waits for more. event_stream_command only appends
 * to that stream's queue and cancels its timer; the coroutine does the writing. Text passes
 * through event_text, optional gzip and chunk framing before put sends and counts it. The registry
 * and queues carry no lock, so the two must not run at the same time.
 */
#include "event_stream.hpp"

#include <zlib.h>

#include <deque>
#include <map>
#include <memory>
#include <stdexcept>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fmt/format.h>

#include "codec.hpp"
#include "log.hpp"

namespace fake_service {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

// gzip with a sync flush per write, so every write decodes on arrival.
class GzipWriter {
 public:
  // z_ starts zeroed, which selects zlib's default allocators. Window bits of 15 + 16 ask for the
  // largest window with a gzip wrapper instead of a zlib one.
  GzipWriter() {
    if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
      throw std::runtime_error("deflateInit2 failed");
  }
  ~GzipWriter() { deflateEnd(&z_); }
  // A copied z_stream would share zlib's internal state, and both destructors would then free it.
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  std::string write(std::string_view in, int flush) {
    std::string out;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    char buffer[64 * 1024];
    // A completely filled buffer means deflate may hold more output. For 150 KiB of output the
    // loop runs three times (64, 64 and 22 KiB) and stops at the pass that leaves room.
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buffer);
      z_.avail_out = sizeof buffer;
      deflate(&z_, flush);
      out.append(buffer, sizeof buffer - z_.avail_out);
    } while (z_.avail_out == 0);
    return out;
  }

 private:
  z_stream z_{};
};

struct OpenStream {
  // The timer's expiry is out of reach, so a wait on it ends only by cancel().
  explicit OpenStream(const asio::any_io_executor& ex)
      : wake(ex, asio::steady_timer::time_point::max()) {}
  int connection = 0;
  std::deque<nlohmann::ordered_json> commands;
  asio::steady_timer wake;
  std::unique_ptr<GzipWriter> gzip;
  // Bytes sent through put, chunk framing included; the response head is not counted.
  std::size_t written = 0;
};

// Ordered by connection number, so the last entry is the highest one, which event_stream_command
// takes as the newest.
std::map<int, std::shared_ptr<OpenStream>>& open_streams() {
  static std::map<int, std::shared_ptr<OpenStream>> streams;
  return streams;
}

// A string is passed through untouched, without an added blank line. In an object, each line of
// the data gets its own field: "a\nb" becomes "data: a\ndata: b\n\n". An "id" in the event wins
// over the number.
std::string event_text(const nlohmann::ordered_json& e, std::optional<std::size_t> number) {
  if (e.is_string()) return e.get<std::string>();
  std::string out;
  if (e.contains("event")) out += "event: " + e.at("event").get<std::string>() + "\n";
  if (e.contains("id"))
    out += "id: " + e.at("id").get<std::string>() + "\n";
  else if (number)
    out += "id: " + std::to_string(*number) + "\n";
  std::string data = e.value("data", std::string());
  for (std::size_t at = 0;;) {
    std::size_t end = data.find('\n', at);
    out += "data: " + data.substr(at, end - at) + "\n";
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out + "\n";
}

// Writes and counts; a write the socket cannot take at once is logged as
// blocked before it waits.
asio::awaitable<void> put(Link& link, OpenStream& s, std::string_view bytes) {
  auto& socket = link.socket();
  // Only a plain socket can be written to directly; over TLS the bytes must go through the stream,
  // so that path never logs stream_blocked.
  bool plain =
      link.visit([](auto& st) { return std::is_same_v<std::decay_t<decltype(st)>, tcp::socket>; });
  if (!plain) {
    co_await link.write(bytes);
    s.written += bytes.size();
    co_return;
  }
  socket.non_blocking(true);
  while (!bytes.empty()) {
    boost::system::error_code ec;
    std::size_t n = socket.write_some(asio::buffer(bytes), ec);
    // The bytes not yet taken stay in the view, and the loop tries them again once the socket is
    // writable.
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      emit({{"event", "stream_blocked"}, {"connection", s.connection}, {"bytes", s.written}});
      co_await socket.async_wait(tcp::socket::wait_write, asio::use_awaitable);
      continue;
    }
    if (ec) throw boost::system::system_error(ec);
    s.written += n;
    bytes.remove_prefix(n);
  }
}

asio::awaitable<void> put_chunk(Link& link, OpenStream& s, std::string_view body) {
  if (body.empty()) co_return;  // an empty chunk would end the body
  // The size is in hex and leaves out both line ends: a body of 26 bytes is announced as "1a".
  co_await put(link, s, fmt::format("{:x}\r\n", body.size()) + std::string(body) + "\r\n");
}

// The body bytes of one write, coded.
std::string coded(OpenStream& s, std::string_view text) {
  return s.gzip ? s.gzip->write(text, Z_SYNC_FLUSH) : std::string(text);
}

asio::awaitable<void> write_events(Link& link, OpenStream& s, const nlohmann::ordered_json& events,
                                   std::size_t repeat) {
  std::string batch;
  // The number passed on is the repetition's, not the event's: with two events without ids and a
  // repeat of 3, the ids run 0, 0, 1, 1, 2, 2. Without repetition no id is added.
  for (std::size_t i = 0; i < repeat; ++i) {
    for (const auto& e : events)
      batch += event_text(e, repeat > 1 ? std::optional<std::size_t>(i) : std::nullopt);
    if (batch.size() >= 64 * 1024) {
      co_await put_chunk(link, s, coded(s, batch));
      batch.clear();
    }
  }
  co_await put_chunk(link, s, coded(s, batch));
}

// Ends the body as told; nothing when the stream stays open.
asio::awaitable<std::optional<After>> end_stream(Link& link, OpenStream& s,
                                                 const std::string& how) {
  emit({{"event", "stream_ended"}, {"connection", s.connection}, {"how", how}});
  if (how == "fin" || how == "truncate") {
    // Z_FINISH writes the gzip trailer, so the writer cannot be used after it. "truncate" skips
    // this, yet the chunked body still ends properly.
    if (s.gzip && how == "fin") co_await put_chunk(link, s, s.gzip->write({}, Z_FINISH));
    // This goes straight to put because put_chunk drops empty bodies.
    co_await put(link, s, "0\r\n\r\n");
    co_return After::Keep;
  }
  if (how == "cut") {
    // The chunk announces 0x10 = 16 bytes; without gzip only the 8 bytes of "data: cu" follow.
    co_await put(link, s, "10\r\n" + coded(s, "data: cu"));
    co_return After::Close;
  }
  if (how == "reset") {
    // Lingering for zero seconds makes close() drop unsent data and send a TCP reset instead of a
    // FIN.
    link.socket().set_option(tcp::socket::linger(true, 0));
    boost::system::error_code ec;
    link.socket().close(ec);
    co_return After::Gone;
  }
  throw std::runtime_error("unknown stream end \"" + how + "\"");
}

// Runs one command in a fixed order: events, raw bytes, the log entry, then the end. The logged
// count therefore leaves out what ending the stream writes. A value is returned only when the
// command ended the stream.
asio::awaitable<std::optional<After>> apply(Link& link, OpenStream& s,
                                            const nlohmann::ordered_json& c) {
  if (c.contains("events"))
    co_await write_events(link, s, c.at("events"), c.value("repeat", std::size_t{1}));
  if (c.contains("raw") || c.contains("raw_b64")) {
    std::string raw = c.contains("raw_b64") ? base64_decode(c.at("raw_b64").get<std::string>())
                                            : c.at("raw").get<std::string>();
    co_await put_chunk(link, s, coded(s, raw));
  }
  emit({{"event", "stream_written"}, {"connection", s.connection}, {"bytes", s.written}});
  if (c.contains("end")) co_return co_await end_stream(link, s, c.at("end").get<std::string>());
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<After> serve_event_stream(Link& link, int connection, const Answer& answer) {
  auto s = std::make_shared<OpenStream>(co_await asio::this_coro::executor);
  s->connection = connection;
  std::string head = "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\n";
  if (answer.encode) {
    if (*answer.encode != "gzip") throw std::runtime_error("a stream is coded with gzip only");
    s->gzip = std::make_unique<GzipWriter>();
    head += "content-encoding: gzip\r\n";
  }
  for (const auto& [name, value] : answer.headers) head += fmt::format("{}: {}\r\n", name, value);
  head += "transfer-encoding: chunked\r\n\r\n";

  // Registered before the head is sent, so a command that arrives during that write is already
  // queued.
  open_streams()[connection] = s;
  // Removes the registration on every way out of the coroutine, exceptions included.
  struct Forget {
    int connection;
    ~Forget() { open_streams().erase(connection); }
  } forget{connection};

  try {
    co_await link.write(head);
    emit({{"event", "stream_opened"}, {"connection", connection}});
    // The rule is recast as a command, with "then" as its "end". A "repeat" in the rule is not
    // carried over.
    nlohmann::ordered_json first = nlohmann::ordered_json::object();
    if (answer.source.contains("events")) first["events"] = answer.source.at("events");
    if (answer.source.contains("then")) first["end"] = answer.source.at("then");
    if (auto after = co_await apply(link, *s, first)) co_return *after;

    for (;;) {
      while (!s->commands.empty()) {
        auto command = std::move(s->commands.front());
        s->commands.pop_front();
        if (auto after = co_await apply(link, *s, command)) co_return *after;
      }
      // Woken by a command, or by the client: its close ends the stream.
      auto woke = co_await (
          s->wake.async_wait(asio::as_tuple(asio::use_awaitable)) ||
          link.socket().async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable)));
      // Index 1 means the socket became readable. What the client sends is read and dropped; only
      // a read error, which includes end of stream, ends the serving. as_tuple matters above: a
      // cancelled timer wait that threw would count as a failure, and || would go on waiting for
      // the socket.
      if (woke.index() == 1) {
        char buffer[4096];
        auto [ec, n] = co_await link.read_some(asio::buffer(buffer));
        if (ec) co_return After::Gone;
      }
    }
  } catch (const boost::system::system_error&) {
    co_return After::Gone;  // the client went away during a write
  }
}

// Only a missing stream is reported to the caller. The command's content is examined later, when
// the serving coroutine applies it.
void event_stream_command(const nlohmann::ordered_json& command) {
  auto& streams = open_streams();
  if (streams.empty()) throw std::runtime_error("no event stream is open");
  auto it = command.contains("connection") ? streams.find(command.at("connection").get<int>())
                                           : std::prev(streams.end());
  if (it == streams.end()) throw std::runtime_error("no event stream on that connection");
  it->second->commands.push_back(command);
  // Without a waiter this does nothing, and no command is lost: the coroutine empties the queue
  // before it waits again.
  it->second->wake.cancel();
}

}  // namespace fake_service
