// One accepted connection, plain or TLS, with the few operations the
// handlers need. A handler that must have the stream itself (a WebSocket
// stream over it, say) takes it with visit().
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace fake_service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class Link {
 public:
  explicit Link(tcp::socket socket) : stream_(std::move(socket)) {}
  explicit Link(asio::ssl::stream<tcp::socket> stream) : stream_(std::move(stream)) {}

  // The error is set at the end of the stream or when the connection broke.
  asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_some(
      asio::mutable_buffer buffer) {
    return std::visit(
        [&](auto& s) { return s.async_read_some(buffer, asio::as_tuple(asio::use_awaitable)); },
        stream_);
  }

  // Throws when the peer is gone.
  asio::awaitable<void> write(std::string_view bytes) {
    if (auto* plain = std::get_if<tcp::socket>(&stream_))
      co_await asio::async_write(*plain, asio::buffer(bytes), asio::use_awaitable);
    else
      co_await asio::async_write(std::get<1>(stream_), asio::buffer(bytes), asio::use_awaitable);
  }

  tcp::socket& socket() {
    return std::visit(
        [](auto& s) -> tcp::socket& {
          if constexpr (std::is_same_v<std::decay_t<decltype(s)>, tcp::socket>)
            return s;
          else
            return s.next_layer();
        },
        stream_);
  }

  void close() {
    boost::system::error_code ec;
    socket().shutdown(tcp::socket::shutdown_both, ec);
    socket().close(ec);
  }

  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit(std::forward<F>(f), stream_);
  }

 private:
  std::variant<tcp::socket, asio::ssl::stream<tcp::socket>> stream_;
};

}  // namespace fake_service
