// An in-process stand-in for the runtime gateway on loopback, for the
// transport's tests and its benchmark.
//
// Beast makes the server side of the handshake; from then on the gateway
// reads and writes raw frames, so a test decides whether pings are answered
// and a Close is returned, and can send bytes no WebSocket server would.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/async/queue.hpp"
#include "runtime/websocket.hpp"

namespace tessild::runtime::testing {

enum Opcode : std::uint8_t {
  CONTINUATION = 0x0,
  TEXT = 0x1,
  BINARY = 0x2,
  CLOSE = 0x8,
  PING = 0x9,
  PONG = 0xA,
};

struct Frame {
  std::uint8_t opcode = 0;
  bool fin = true;
  std::string payload;  // unmasked
};

// The header of a frame whose payload is `length` bytes, unmasked.
std::string frame_header(std::uint8_t opcode, std::uint64_t length, bool fin = true);
// One WebSocket frame as bytes; `mask` masks it as a client would.
std::string frame_bytes(std::uint8_t opcode, std::string_view payload, bool fin = true,
                        bool mask = false);
// A Close frame's payload: the code, big-endian.
std::string close_payload(std::uint16_t code);

enum class OnPing {
  Pong,     // as RFC 6455 asks
  Binary,   // an empty Binary frame instead of a Pong
  Nothing,  // silence
};

struct GatewayOptions {
  OnPing on_ping = OnPing::Pong;
  bool answer_close = true;  // return a Close and end the connection
  bool echo_text = false;    // send every Text frame back
};

class Gateway {
 public:
  // Listens on 127.0.0.1 at a free port.
  Gateway(boost::asio::any_io_executor ex, GatewayOptions options = {});
  ~Gateway();

  std::uint16_t port() const;

  // Opens a client stream to the gateway (TCP, then the upgrade to
  // "/runtime/ws") and accepts it on the gateway's side; one client at a
  // time. The client stream is configured as the daemon's.
  boost::asio::awaitable<PlainWebSocket> connect();

  // What the gateway read next: a frame, or nothing once the client closed
  // the connection or it broke.
  boost::asio::awaitable<std::optional<Frame>> next();
  // The same, passing over Ping frames.
  boost::asio::awaitable<std::optional<Frame>> next_but_pings();

  // Queued in order behind whatever is being written.
  void send(std::uint8_t opcode, std::string payload);
  void send_text(std::string text) { send(TEXT, std::move(text)); }
  void send_raw(std::string bytes);
  // Ends the gateway's sending side once everything queued is written.
  void shut_down_sending();

  struct State;  // internal

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessild::runtime::testing
