// The runtime gateway for the transport's tests: the fake service's
// WebSocket gateway, started as a program and driven by its commands. What
// it read comes from its log, so a coroutine can wait for a frame while
// the transport runs on the same context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "fakes/websocket_opcode.hpp"
#include "runtime/websocket.hpp"
#include "support/fake_service.hpp"

namespace tessild::runtime::testing {

using test_support::Json;

using enum ::fakes::Opcode;

struct Frame {
  std::uint8_t opcode = 0;
  bool fin = true;
  bool masked = false;
  std::string payload;  // unmasked; after the code for a Close
  std::optional<int> close_code;
};

enum class OnPing {
  Pong,     // as RFC 6455 asks
  Binary,   // an empty Binary frame instead of a Pong
  Nothing,  // silence
};

struct GatewayOptions {
  OnPing on_ping = OnPing::Pong;
  bool answer_close = true;  // return a Close and end the sending side
  bool echo_text = false;    // send every Text frame back
  // Read nothing while a frame is being written, as a gateway that sends
  // a message whole before it reads again.
  bool reads_between_writes = false;
  // TLS with this certificate and key (PEM files).
  std::optional<std::filesystem::path> cert_file;
  std::optional<std::filesystem::path> key_file;
};

inline constexpr std::string_view kGatewayPath = "/runtime/ws";

class Gateway {
 public:
  // Starts the fake with an upgrade rule for kGatewayPath.
  explicit Gateway(GatewayOptions options = {});

  std::uint16_t port() const { return fake_.port(); }
  test_support::FakeService& fake() { return fake_; }

  // Opens a client stream (TCP, then the upgrade) on `ex`, configured as
  // the daemon's; one client at a time. PlainWebSocket or
  // CorkedPlainWebSocket.
  template <class WebSocket = PlainWebSocket>
  boost::asio::awaitable<WebSocket> connect(boost::asio::any_io_executor ex);
  // The same over TLS, trusting what `tls` trusts, checking the address.
  // TlsWebSocket or CorkedTlsWebSocket.
  template <class WebSocket = TlsWebSocket>
  boost::asio::awaitable<WebSocket> connect_tls(boost::asio::any_io_executor ex,
                                                boost::asio::ssl::context& tls);

  // The next frame the gateway read, or nothing once the connection ended.
  boost::asio::awaitable<std::optional<Frame>> next();
  // The same, passing over Ping frames.
  boost::asio::awaitable<std::optional<Frame>> next_but_pings();

  // The first `count` Text frames, once the gateway has read that many;
  // cheaper than next() for many.
  boost::asio::awaitable<std::vector<Frame>> texts(std::size_t count);

  // Queued in order behind whatever is being written (the fake's frame
  // object: "opcode", "text", "fill", "mask", "cut", ...).
  void send_frame(Json frame);
  void send_text(std::string text) { send_frame({{"text", std::move(text)}}); }
  void send_close(int code) { send_frame({{"opcode", "close"}, {"code", code}}); }
  // Ends the gateway's sending side once everything queued is written.
  void shut_down_sending();
  // Resets the connection at once.
  void reset();
  // Stops reading from the socket, so the client's writes back up; and
  // reads on.
  void stop_reading();
  void read_on();

 private:
  // Waits, off the caller's context, for the line that `match` takes.
  boost::asio::awaitable<std::optional<Json>> wait(std::function<bool(const Json&)> match);
  void command(Json command);
  // Learns the connection of the upgrade just made.
  boost::asio::awaitable<void> took_upgrade();

  test_support::FakeService fake_;
  boost::asio::thread_pool waiter_{1};
  int connection_ = 0;
  int upgrades_ = 0;
  std::size_t seen_ = 0;  // frames and ends of this connection taken
};

}  // namespace tessild::runtime::testing
