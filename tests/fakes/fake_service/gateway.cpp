/*
 * Runs WebSocket connections frame by frame after Beast has done the handshake. Gateway::serve
 * creates a WsConnection and runs its read_loop and write_loop side by side. Bytes read collect in
 * a buffer, take_frame cuts frames from it, and react logs each one and queues replies, which
 * write_loop sends in order. Gateway::command finds a live connection by number and changes the
 * same queue and switches. Timers that are cancelled rather than left to expire wake the loops.
 * None of this state is locked, so commands and loops must not run at the same time.
 */
#include "gateway.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <stdexcept>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "codec.hpp"
#include "fakes/websocket_opcode.hpp"
#include "log.hpp"

namespace fake_service {

namespace websocket = boost::beast::websocket;
using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Json = nlohmann::ordered_json;

// How a connection answers what it reads.
enum class OnPing { Pong, Binary, Nothing };

// WsConnection keeps its own copy. react looks at the switches for each frame, so a change applies
// from the next frame handled.
struct Mode {
  OnPing on_ping = OnPing::Pong;
  bool answer_close = true;
  bool echo = false;
  bool reading = true;  // at the start only
  // Nothing is read while a frame is being written, as a gateway that
  // sends a message whole before it reads again.
  bool reads_between_writes = false;
};

struct Frame {
  std::uint8_t opcode = 0;
  bool fin = true;
  bool masked = false;
  std::string payload;  // unmasked
};

namespace {

OnPing on_ping_named(const std::string& name) {
  if (name == "pong") return OnPing::Pong;
  if (name == "binary") return OnPing::Binary;
  if (name == "nothing") return OnPing::Nothing;
  throw std::runtime_error("unknown on_ping \"" + name + "\"");
}

// Keys that are absent leave their setting alone, so a command can change one switch. read_raw
// comes first so that explicit keys override it: with "on_ping": "pong" beside it, pings are
// answered but a Close is not.
void update_mode(Mode& mode, const Json& j) {
  if (j.value("read_raw", false)) {
    mode.on_ping = OnPing::Nothing;
    mode.answer_close = false;
  }
  if (j.contains("on_ping")) mode.on_ping = on_ping_named(j.at("on_ping").get<std::string>());
  if (j.contains("answer_close")) mode.answer_close = j.at("answer_close").get<bool>();
  if (j.contains("echo")) mode.echo = j.at("echo").get<bool>();
  if (j.contains("reading")) mode.reading = j.at("reading").get<bool>();
  if (j.contains("reads_between_writes"))
    mode.reads_between_writes = j.at("reads_between_writes").get<bool>();
}

using enum ::fakes::Opcode;

std::uint8_t opcode_of(const Json& j) {
  if (!j.contains("opcode")) return kText;
  const Json& op = j.at("opcode");
  // Only the low four bits fit the header, so 25 (0x19) becomes 9.
  if (op.is_number()) return static_cast<std::uint8_t>(op.get<int>() & 0x0F);
  static const std::map<std::string, std::uint8_t> named = {{"continuation", kContinuation},
                                                            {"text", kText},
                                                            {"binary", kBinary},
                                                            {"close", kClose},
                                                            {"ping", kPing},
                                                            {"pong", kPong}};
  auto it = named.find(op.get<std::string>());
  if (it == named.end()) throw std::runtime_error("unknown opcode " + op.dump());
  return it->second;
}

// Builds the header without the masking key, which the caller must append. The length takes the
// shortest form: 125 fits in the second byte, 300 becomes 126 followed by 01 2C, and 65536 becomes
// 127 followed by eight bytes, high byte first.
std::string frame_header(std::uint8_t opcode, std::uint64_t n, bool fin, bool mask) {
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

std::string frame_bytes(std::uint8_t opcode, std::string_view payload) {
  return frame_header(opcode, payload.size(), true, false).append(payload);
}

// The bytes a frame object of a script or command stands for.
std::string encode_frame(const Json& j) {
  // Raw bytes bypass everything below, so "mask", "length" and "cut" have no effect on them.
  if (j.contains("raw") || j.contains("raw_b64"))
    return j.contains("raw_b64") ? base64_decode(j.at("raw_b64").get<std::string>())
                                 : j.at("raw").get<std::string>();
  const std::uint8_t opcode = opcode_of(j);
  std::string payload;
  // A close code leads the payload, high byte first: 1000 is 0x03E8 and gives 03 E8.
  if (j.contains("code")) {
    auto code = j.at("code").get<std::uint16_t>();
    payload = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  }
  payload += j.contains("payload_b64") ? base64_decode(j.at("payload_b64").get<std::string>())
                                       : j.value("text", std::string());
  if (j.contains("fill")) {
    // Whole alphabets at a time: a byte at a time, 64 MiB outlasts the
    // command's wait in a sanitizer build.
    static const std::string letters = [] {
      // The length is a multiple of 26, so each appended copy starts at 'a' and the pattern runs
      // on across the seams.
      std::string s(26 * 4096, 'a');
      for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
      return s;
    }();
    auto n = j.at("fill").get<std::size_t>();
    payload.reserve(payload.size() + n + j.value("text_after", std::string()).size());
    for (std::size_t done = 0; done < n;) {
      // Filling 200000 bytes takes a full block of 106496 and then 93504 more.
      const std::size_t k = std::min(n - done, letters.size());
      payload.append(letters, 0, k);
      done += k;
    }
  }
  payload += j.value("text_after", std::string());
  const bool mask = j.value("mask", false);
  // A given "length" changes only the header; the payload is still written at its real size.
  std::string out = frame_header(opcode, j.value("length", std::uint64_t{payload.size()}),
                                 j.value("fin", true), mask);
  const std::array<char, 4> key = {'\x12', '\x34', '\x56', '\x78'};
  if (mask) out.append(key.data(), key.size());
  // Marks where the payload begins, because the masking key is applied from the payload's first
  // byte and not from the header's.
  const std::size_t start = out.size();
  out.append(payload);
  if (mask)
    for (std::size_t i = 0; i < payload.size(); ++i) out[start + i] ^= key[i % 4];
  // Done last, so the limit counts the header and key as well: a cut of 1 leaves only the first
  // header byte.
  if (j.contains("cut")) out.resize(std::min(out.size(), j.at("cut").get<std::size_t>()));
  return out;
}

// One whole frame from `bytes` at `at`, or nothing while it is incomplete.
std::optional<Frame> take_frame(const std::string& bytes, std::size_t& at) {
  // Offsets are relative to `at`, which moves only once a whole frame has been taken. After an
  // empty result the caller can append bytes and call again with the same position.
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  const std::size_t have = bytes.size() - at;
  if (have < 2) return std::nullopt;
  Frame f;
  f.fin = (byte(0) & 0x80) != 0;
  f.opcode = byte(0) & 0x0F;
  f.masked = (byte(1) & 0x80) != 0;
  std::uint64_t n = byte(1) & 0x7F;
  std::size_t pos = 2;
  // 126 and 127 are markers for a length in the next 2 or 8 bytes, so n is rebuilt from zero: 01
  // 2C gives 1, then 1 * 256 + 44 = 300.
  if (n >= 126) {
    const std::size_t width = n == 126 ? 2 : 8;
    if (have < pos + width) return std::nullopt;
    n = 0;
    for (std::size_t i = 0; i < width; ++i) n = (n << 8) | byte(pos + i);
    pos += width;
  }
  std::array<std::uint8_t, 4> key{};
  if (f.masked) {
    if (have < pos + 4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) key[i] = byte(pos + i);
    pos += 4;
  }
  if (have < pos + n) return std::nullopt;
  f.payload = bytes.substr(at + pos, n);
  if (f.masked)
    for (std::size_t i = 0; i < f.payload.size(); ++i)
      f.payload[i] ^= static_cast<char>(key[i % 4]);
  at += pos + n;
  return f;
}

template <class Stream>
asio::awaitable<boost::system::error_code> accept_upgrade(
    Stream& stream, const Request& request,
    const std::vector<std::pair<std::string, std::string>>& headers) {
  // Wraps the stream by reference, so the link still owns it once this object is gone and raw
  // frames can follow.
  websocket::stream<Stream&> ws(stream);
  ws.set_option(websocket::stream_base::decorator([&](websocket::response_type& response) {
    // insert() keeps earlier fields of the same name, so a rule can send a header twice.
    for (const auto& [name, value] : headers) response.insert(name, value);
  }));
  // The request has already been read, so it is handed over instead of being read from the stream.
  auto [ec] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

}  // namespace

// "eof" for the end of the stream (over TLS: after the peer's
// close_notify), "truncated" for a TLS stream cut without one.
std::string how_it_ended(const boost::system::error_code& ec) {
  if (ec == asio::error::eof) return "eof";
  if (ec == asio::ssl::error::stream_truncated) return "truncated";
  return ec.message();
}

// State of one upgraded connection, shared by its two loops and the commands. It refers to the
// Link without owning it, so the Link must outlive it.
class WsConnection {
 public:
  WsConnection(Link& link, int connection, Mode mode, asio::any_io_executor ex)
      : link_(link),
        connection_(connection),
        mode_(mode),
        wake_(ex),
        reading_(mode.reading),
        resume_(ex) {}

  // An empty optional stands for shutting the sending side. As it takes its turn in the queue,
  // whatever was queued earlier is written first.
  void send(std::optional<std::string> bytes) {
    out_.push_back(std::move(bytes));
    wake_.cancel();
  }
  // Waking read_loop is harmless when reading stays off, because it checks the flag again after
  // every wake.
  void set_reading(bool reading) {
    reading_ = reading;
    resume_.cancel();
  }
  void update(const Json& j) { update_mode(mode_, j); }
  // A zero linger time turns the close into a TCP reset. The flag becomes the result of
  // Gateway::serve.
  void reset() {
    boost::system::error_code ignored;
    link_.socket().set_option(tcp::socket::linger(true, 0), ignored);
    link_.socket().close(ignored);
    reset_ = true;
  }
  bool was_reset() const { return reset_; }
  // The code of the Close read, as the gateway's side reports the end:
  // 1006 when the connection ended before one was read.
  int close_code() const { return close_code_; }
  // How reading ended, when it met the end of the stream or an error.
  const std::string& end() const { return end_; }

  // `pending` starts with the bytes that arrived behind the upgrade request, so frames in it are
  // handled before the first read.
  asio::awaitable<void> read_loop(std::string pending) {
    std::size_t at = 0;
    std::array<char, 64 * 1024> chunk;
    for (;;) {
      while (auto frame = take_frame(pending, at)) react(*frame);
      // Consumed bytes are erased only once they exceed half the buffer, which avoids shifting the
      // rest after every small frame.
      if (at > pending.size() / 2) {
        pending.erase(0, at);
        at = 0;
      }
      // Frames already buffered have been handled by now; the pause only holds back the next read
      // from the socket.
      while (!reading_) {
        resume_.expires_at(asio::steady_timer::time_point::max());
        co_await resume_.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      if (mode_.reads_between_writes) {
        // Bytes that come while a write is under way wait for its end.
        co_await link_.socket().async_wait(tcp::socket::wait_read,
                                           asio::as_tuple(asio::use_awaitable));
        // The socket is known to be readable but nothing has been taken from it, so the data stays
        // there until write_loop is done.
        while (writing_ && !write_failed_) {
          resume_.expires_at(asio::steady_timer::time_point::max());
          co_await resume_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        // Returning here leaves end_ empty, so the ws_closed entry carries no "end".
        if (write_failed_) co_return;
      }
      auto [ec, n] = co_await link_.read_some(asio::buffer(chunk));
      if (ec) {
        end_ = how_it_ended(ec);
        co_return;
      }
      pending.append(chunk.data(), n);
    }
  }

  // Writes in order; runs until the connection ends.
  asio::awaitable<void> write_loop() {
    for (;;) {
      while (!out_.empty()) {
        // Moved out of the queue because send() may add to it during the write. This local must
        // live until the write is done, since the link gets only a view of it.
        std::optional<std::string> bytes = std::move(out_.front());
        out_.pop_front();
        if (!bytes) {
          boost::system::error_code ignored;
          // Acts on the TCP socket beneath TLS, so no close_notify is sent. The loop carries on
          // and reading is unaffected.
          link_.socket().shutdown(tcp::socket::shutdown_send, ignored);
          continue;
        }
        writing_ = true;
        try {
          co_await link_.write(*bytes);
        } catch (const boost::system::system_error&) {
          // The connection is over at once, whatever is still unread.
          write_failed_ = true;
          // Wakes a read_loop that is waiting for this write, so it can see the failure and
          // return.
          resume_.cancel();
          throw;
        }
        writing_ = false;
        if (mode_.reads_between_writes) resume_.cancel();
        emit({{"event", "ws_written"}, {"connection", connection_}, {"bytes", bytes->size()}});
      }
      // A timer built from an executor alone has an expiry in the past; without this line the wait
      // would return at once and the loop would spin.
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

 private:
  void react(const Frame& frame) {
    Json event = {{"event", "frame"},
                  {"connection", connection_},
                  {"opcode", frame.opcode},
                  {"fin", frame.fin},
                  {"masked", frame.masked}};
    put_bytes(event, "payload", frame.payload);
    // A code needs two bytes, so a Close with a shorter payload is logged without one and counts
    // as 1005.
    if (frame.opcode == kClose && frame.payload.size() >= 2) {
      // The casts keep bytes from 0x80 up from turning negative where char is signed: 03 E8 gives
      // 3 * 256 + 232 = 1000.
      event["code"] = static_cast<std::uint8_t>(frame.payload[0]) << 8 |
                      static_cast<std::uint8_t>(frame.payload[1]);
      put_bytes(event, "reason", std::string_view(frame.payload).substr(2));
    }
    emit(event);
    // Only the first Close sets the reported code; later ones are still logged.
    if (frame.opcode == kClose && !close_read_) {
      close_read_ = true;
      close_code_ = event.contains("code") ? event["code"].get<int>() : 1005;
    }
    if (frame.opcode == kPing && mode_.on_ping == OnPing::Pong)
      send(frame_bytes(kPong, frame.payload));
    if (frame.opcode == kPing && mode_.on_ping == OnPing::Binary) send(frame_bytes(kBinary, ""));
    if (frame.opcode == kText && mode_.echo) send(frame_bytes(kText, frame.payload));
    // The Close goes back with the same payload, and the shutdown must be queued after it or the
    // reply could not be sent.
    if (frame.opcode == kClose && mode_.answer_close) {
      send(frame_bytes(kClose, frame.payload));
      send(std::nullopt);
    }
  }

  Link& link_;
  int connection_;
  Mode mode_;
  std::deque<std::optional<std::string>> out_;
  // Wakes write_loop when something is queued; resume_ does the same for read_loop when reading
  // resumes or a write ends.
  asio::steady_timer wake_;
  bool reading_ = true;
  bool writing_ = false;
  bool write_failed_ = false;
  asio::steady_timer resume_;
  bool reset_ = false;
  bool close_read_ = false;
  int close_code_ = 1006;
  std::string end_;
};

// Runs the same parsing as a live connection and drops the results, so an unknown on_ping or
// opcode name throws here.
void check_gateway_rule(const Json& rule) {
  Mode mode;
  update_mode(mode, rule);
  for (const auto& frame : rule.value("send", Json::array())) (void)encode_frame(frame);
}

asio::awaitable<bool> Gateway::serve(Link& link, int connection, int seq, const Request& request,
                                     const Json& headers, const Answer& rule, std::string pending) {
  Json event = {{"event", "upgrade"},
                {"connection", connection},
                {"seq", seq},
                {"target", std::string(request.target())}};
  event["headers"] = headers;
  auto ec = co_await link.visit(
      [&](auto& stream) { return accept_upgrade(stream, request, rule.headers); });
  // A failed handshake still gets its "upgrade" entry, with the error in place of a status, and no
  // connection is registered.
  if (ec) {
    event["error"] = ec.message();
    emit(event);
    co_return true;
  }
  event["status"] = 101;
  emit(event);

  Mode mode;
  update_mode(mode, rule.source);
  auto ex = co_await asio::this_coro::executor;
  auto conn = std::make_shared<WsConnection>(link, connection, mode, ex);
  // live_ holds only a weak pointer, so `conn` in this coroutine is what keeps the connection
  // alive.
  live_[connection] = conn;
  last_ = connection;
  // Queued before the loops start, so the rule's frames go out ahead of any reply.
  for (const auto& frame : rule.source.value("send", Json::array()))
    conn->send(encode_frame(frame));

  using namespace asio::experimental::awaitable_operators;
  // || finishes when one loop returns normally and then cancels the other. write_loop has no
  // normal return, so read_loop decides when serving ends; a throw from one loop alone does not
  // stop the other.
  try {
    co_await (conn->read_loop(std::move(pending)) || conn->write_loop());
  } catch (const boost::system::system_error&) {
    // The peer went away under a write: the connection is over either way.
  }
  Json closed = {{"event", "ws_closed"}, {"connection", connection}, {"code", conn->close_code()}};
  if (!conn->end().empty()) closed["end"] = conn->end();
  emit(closed);
  // last_ keeps its value, so a later command without a "connection" fails with this number in the
  // message.
  live_.erase(connection);
  co_return conn->was_reset();
}

void Gateway::command(const std::string& cmd, const Json& args) {
  int connection = args.value("connection", last_);
  auto it = live_.find(connection);
  auto conn = it == live_.end() ? nullptr : it->second.lock();
  if (!conn) throw std::runtime_error("no WebSocket connection " + std::to_string(connection));
  // The frame is encoded before send() is called, so a bad one throws to the caller and leaves the
  // queue unchanged.
  if (cmd == "ws_send")
    conn->send(encode_frame(args));
  else if (cmd == "ws_mode")
    conn->update(args);
  else if (cmd == "ws_stop_reading")
    conn->set_reading(false);
  else if (cmd == "ws_read")
    conn->set_reading(true);
  else if (cmd == "ws_shutdown")
    conn->send(std::nullopt);
  else if (cmd == "ws_reset")
    conn->reset();
  else
    throw std::runtime_error("unknown command \"" + cmd + "\"");
}

}  // namespace fake_service
