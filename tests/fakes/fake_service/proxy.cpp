// The recording proxy: every request was logged by the server; here it is
// passed on. Only loopback targets are reached, so a test can never send
// traffic off the machine through it.
#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/url/parse.hpp>

#include <fmt/format.h>

#include "codec.hpp"
#include "log.hpp"
#include "server.hpp"

namespace fake_service {

namespace http = boost::beast::http;

namespace {

bool is_loopback(const std::string& host) {
  return host == "localhost" || host.starts_with("127.") || host == "[::1]" || host == "::1";
}

// Resolves the name and tries the endpoints in turn until one accepts. Either step failing gives
// nullopt rather than an exception, which lets open_upstream turn it into a 502.
asio::awaitable<std::optional<tcp::socket>> connect_to(const std::string& host,
                                                       const std::string& port) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [ec, endpoints] =
      co_await resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  tcp::socket socket(ex);
  auto [ec2, endpoint] =
      co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
  if (ec2) co_return std::nullopt;
  co_return std::move(socket);
}

// Carries bytes from the upstream to the client until a read or a write fails. A write error is
// caught here so that the end of a tunnel counts as normal and does not reach the "error" event in
// Server::serve.
asio::awaitable<void> pump(tcp::socket& from, Link& to) {
  char buffer[64 * 1024];
  for (;;) {
    auto [ec, n] =
        co_await from.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    try {
      co_await to.write(std::string_view(buffer, n));
    } catch (const boost::system::system_error&) {
      co_return;
    }
  }
}

// The first bytes a client sends through a tunnel are logged, so a test
// can tell what a proxy could read of them.
constexpr std::size_t kLoggedTunnelBytes = 64 * 1024;

// The client-to-upstream half of a tunnel, which also records the start of what the client sends.
// The bytes are logged before they are passed on, so they show up even when the upstream write
// then fails.
asio::awaitable<void> pump_to(Link& from, tcp::socket& to, int connection) {
  char buffer[64 * 1024];
  std::size_t logged = 0;
  for (;;) {
    auto [ec, n] = co_await from.read_some(asio::buffer(buffer));
    if (ec) co_return;
    if (logged < kLoggedTunnelBytes) {
      // Only the log is limited, not the traffic. With 60000 bytes logged already and 10000 just
      // read, 5536 are logged and all 10000 are still written below.
      const std::size_t shown = std::min(n, kLoggedTunnelBytes - logged);
      emit({{"event", "tunnel_bytes"},
            {"connection", connection},
            {"payload_b64", base64_encode(std::string_view(buffer, shown))}});
      logged += shown;
    }
    auto [wec, wn] = co_await asio::async_write(to, asio::buffer(buffer, n),
                                                asio::as_tuple(asio::use_awaitable));
    if (wec) co_return;
  }
}

// An answer without a body; the zero length lets the client see its end without waiting for the
// connection to close.
asio::awaitable<void> write_status(Link& link, int status, std::string_view reason) {
  co_await link.write(fmt::format("HTTP/1.1 {} {}\r\ncontent-length: 0\r\n\r\n", status, reason));
}

// A connection to a loopback target; otherwise the client is told why not.
asio::awaitable<std::optional<tcp::socket>> open_upstream(Link& link, const std::string& host,
                                                          const std::string& port) {
  if (!is_loopback(host)) {
    co_await write_status(link, 403, "Forbidden");
    co_return std::nullopt;
  }
  // On nullopt the client has had its 403 or 502 already, so callers must not write another answer
  // and just close.
  auto upstream = co_await connect_to(host, port);
  if (!upstream) co_await write_status(link, 502, "Bad Gateway");
  co_return upstream;
}

// Serves CONNECT. The target is split at its last colon, so "localhost:8443" gives host
// "localhost" and port "8443"; without a colon the whole target is the host and the port is 443.
asio::awaitable<After> tunnel(Link& link, int connection, const std::string& target) {
  auto colon = target.rfind(':');
  std::string host = target.substr(0, colon);
  std::string port = colon == std::string::npos ? "443" : target.substr(colon + 1);
  auto upstream = co_await open_upstream(link, host, port);
  if (!upstream) co_return After::Close;
  // The client waits for this answer before it sends its own bytes, so it has to go out before the
  // pumps start.
  co_await link.write("HTTP/1.1 200 Connection established\r\n\r\n");
  emit({{"event", "tunnel"}, {"connection", connection}, {"target", target}});
  // Both directions until either side ends; then the other is cancelled.
  using namespace asio::experimental::awaitable_operators;
  co_await (pump(*upstream, link) || pump_to(link, *upstream, connection));
  boost::system::error_code ignored;
  upstream->shutdown(tcp::socket::shutdown_both, ignored);
  // Gone makes Server::serve leave its loop without claiming the close, so the log says "client"
  // whichever side ended the tunnel.
  co_return After::Gone;
}

}  // namespace

// Passes one request on over an upstream connection of its own, reads the whole response and only
// then answers the client. Since nothing is sent back before that, a failure at any earlier step
// can still be told as a clean status. Keep lets the client send its next request on the same
// link.
asio::awaitable<After> forward(Link& link, int connection, int seq, const HttpRequest& request) {
  std::string target(request.target());
  if (request.method() == http::verb::connect) co_return co_await tunnel(link, connection, target);

  auto url = boost::urls::parse_uri(target);
  if (!url || url->scheme() != "http") {
    co_await write_status(link, 400, "Bad Request");
    co_return After::Close;
  }
  std::string host(url->host());
  std::string port = url->has_port() ? std::string(url->port()) : "80";
  auto upstream = co_await open_upstream(link, host, port);
  if (!upstream) co_return After::Close;

  std::string origin_form(url->encoded_target());
  if (origin_form.empty()) origin_form = "/";
  std::string out =
      fmt::format("{} {} HTTP/1.1\r\n", std::string(request.method_string()), origin_form);
  for (const auto& field : request) {
    // This field is meant for the proxy itself, so the upstream does not get it.
    if (boost::beast::iequals(field.name_string(), "proxy-connection")) continue;
    out += fmt::format("{}: {}\r\n", std::string(field.name_string()), std::string(field.value()));
  }
  out += "\r\n";
  out += request.body();
  auto [wec, wn] =
      co_await asio::async_write(*upstream, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
  if (wec) {
    co_await write_status(link, 502, "Bad Gateway");
    co_return After::Close;
  }

  http::response_parser<http::string_body> parser;
  // 1 GiB, since Beast's default limit for a response would refuse large bodies.
  parser.body_limit(std::uint64_t{1} << 30);
  // A response to HEAD may declare a length but carries no body; without the skip the parser would
  // wait for bytes that never come.
  if (request.method() == http::verb::head) parser.skip(true);
  boost::beast::flat_buffer buffer;
  auto [rec, rn] =
      co_await http::async_read(*upstream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  if (rec) {
    co_await write_status(link, 502, "Bad Gateway");
    co_return After::Close;
  }
  auto& response = parser.get();
  std::string back =
      fmt::format("HTTP/1.1 {} {}\r\n", response.result_int(), std::string(response.reason()));
  for (const auto& field : response) {
    // The parser has taken any chunked coding off the body, so the upstream's framing no longer
    // describes it. A content-length counted from the decoded body replaces both fields.
    if (boost::beast::iequals(field.name_string(), "transfer-encoding") ||
        boost::beast::iequals(field.name_string(), "content-length"))
      continue;
    back += fmt::format("{}: {}\r\n", std::string(field.name_string()), std::string(field.value()));
  }
  back += fmt::format("content-length: {}\r\n\r\n", response.body().size());
  if (request.method() != http::verb::head) back += response.body();
  co_await link.write(back);
  emit({{"event", "forwarded"},
        {"connection", connection},
        {"seq", seq},
        {"status", response.result_int()}});
  co_return After::Keep;
}

}  // namespace fake_service
