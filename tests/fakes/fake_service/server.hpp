// The fake service's one loopback port: connections, requests and answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "link.hpp"
#include "scenario.hpp"

namespace fake_service {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

struct ServerOptions {
  // TLS on every connection when both are set (PEM files).
  std::optional<std::string> cert_file;
  std::optional<std::string> key_file;
  // A recording forward proxy instead of scripted answers.
  bool proxy = false;
};

// What a handler leaves of the connection.
enum class After { Keep, Close, Gone };

class Server {
 public:
  Server(asio::io_context& io, ServerOptions options, Scenario& scenario);

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  bool tls() const { return tls_.has_value(); }
  void start();

 private:
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket, int connection);
  asio::awaitable<After> answer(Link& link, int connection, int seq, const HttpRequest& request,
                                const std::optional<Answer>& answer);
  asio::awaitable<After> respond(Link& link, int connection, int seq, const HttpRequest& request,
                                 const Answer& answer);

  asio::io_context& io_;
  ServerOptions options_;
  Scenario& scenario_;
  std::optional<asio::ssl::context> tls_;
  tcp::acceptor acceptor_;
  int connections_ = 0;
  int requests_ = 0;
};

// Reads one request; nothing when the peer closed between requests.
// Throws on a malformed request or a connection that broke inside one.
asio::awaitable<std::optional<HttpRequest>> read_request(Link& link, std::string& pending);

// Forwards a proxy request (absolute target, or CONNECT) to a loopback
// server and relays the answer.
asio::awaitable<After> forward(Link& link, int connection, int seq, const HttpRequest& request);

}  // namespace fake_service
