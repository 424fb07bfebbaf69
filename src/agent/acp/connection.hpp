// An ACP connection as a client: a client end that sends requests and
// awaits their answers, and a transport end that a driver serves over an
// outgoing sink and an incoming stream of text lines.
//
// The driver skips blank and undecodable lines, ignores notifications and
// answers every request of the agent with -32601 "Method not found". It
// ends with success when every client end is gone and what they queued is
// written, or when the incoming stream has ended and what was queued before
// is written. A request fails with the connection-closed error when the
// connection ends before its answer, and with the write error when its line
// could not be delivered.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "agent/acp/error.hpp"
#include "agent/acp/schema.hpp"
#include "base/async/queue.hpp"
#include "json/value.hpp"

namespace tessild::agent::acp {

// An I/O failure of the transport: its kind and the sentence to show.
class IoError {
 public:
  IoError(std::error_code code, std::string text) : code_(code), text_(std::move(text)) {}

  const std::error_code& code() const { return code_; }
  const std::string& what() const { return text_; }

 private:
  std::error_code code_;
  std::string text_;
};

// Takes one JSON-RPC message per line, without a line end. put() finishes
// once the line is written and flushed, or with the I/O error.
class OutgoingLines {
 public:
  virtual ~OutgoingLines() = default;
  virtual boost::asio::awaitable<std::expected<void, IoError>> put(std::string line) = 0;
};

// Gives lines without their line end, or an I/O error item in place of a
// line; nothing at the end of the stream.
class IncomingLines {
 public:
  virtual ~IncomingLines() = default;
  virtual boost::asio::awaitable<std::optional<std::expected<std::string, IoError>>> next() = 0;
};

class TransportEnd;

namespace detail {
struct ConnectionState;
struct Outgoing {
  std::string line;
  std::optional<std::int64_t> request_id;
};
}  // namespace detail

// The data of the error a request gets when the connection ends first.
inline constexpr std::string_view kConnectionClosed =
    "the ACP connection closed before the answer came";

// Copies share the connection; the driver sees the end once all are gone.
class ClientEnd {
 public:
  // The answer's result, the agent's error, or an internal error when the
  // line could not be written or the connection ended first. Abandoning
  // the wait forgets the request.
  boost::asio::awaitable<std::expected<json::Value, Error>> request(
      std::string method, std::optional<json::Value> params);

  boost::asio::awaitable<std::expected<InitializeResponse, Error>> initialize(
      InitializeRequest request);
  boost::asio::awaitable<std::expected<NewSessionResponse, Error>> new_session(
      NewSessionRequest request);

 private:
  friend std::pair<ClientEnd, TransportEnd> make_connection();
  ClientEnd(std::shared_ptr<detail::ConnectionState> state, async::Sender<detail::Outgoing> out)
      : state_(std::move(state)), out_(std::move(out)) {}

  std::shared_ptr<detail::ConnectionState> state_;
  async::Sender<detail::Outgoing> out_;
};

// Served once by serve(). Released unserved, or when the driver is
// released, every request still waiting fails.
class TransportEnd {
 public:
  TransportEnd(TransportEnd&&) noexcept = default;
  TransportEnd& operator=(TransportEnd&&) noexcept;
  ~TransportEnd();

 private:
  friend std::pair<ClientEnd, TransportEnd> make_connection();
  friend boost::asio::awaitable<std::expected<void, Error>> serve(TransportEnd,
                                                                  std::unique_ptr<OutgoingLines>,
                                                                  std::unique_ptr<IncomingLines>);
  TransportEnd(std::shared_ptr<detail::ConnectionState> state,
               async::Receiver<detail::Outgoing> queue)
      : state_(std::move(state)), queue_(std::move(queue)) {}
  void close();

  std::shared_ptr<detail::ConnectionState> state_;
  async::Receiver<detail::Outgoing> queue_;
};

std::pair<ClientEnd, TransportEnd> make_connection();

// The connection driver. Releasing it (cancelling the wait) releases the
// sink and the stream.
boost::asio::awaitable<std::expected<void, Error>> serve(TransportEnd transport,
                                                         std::unique_ptr<OutgoingLines> outgoing,
                                                         std::unique_ptr<IncomingLines> incoming);

}  // namespace tessild::agent::acp
