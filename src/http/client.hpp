// The HTTP client of the daemon: libcurl's multi interface driven by Asio.
//
// A Client is a cheap handle; its copies share one pool of connections,
// served on one strand. Requests go out with `accept: */*` and
// `accept-encoding: gzip, deflate` unless they set their own, with no user
// agent unless the client has one and never with `Expect`. Proxies come from
// the environment, trusted roots from the system (src/platform), and TLS is
// always verified. Every connection has TCP keep-alive, so a stream without
// a time limit still notices a peer that vanished.
//
// Time limits run on the client's async::Clock, so tests take them on a
// manual clock. Dropping a Response, or the coroutine that is sending the
// request, stops the transfer and closes its connection.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "http/client_options.hpp"
#include "http/error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace tessild::http {

namespace detail {
class Pool;
}  // namespace detail

class Client {
 public:
  explicit Client(ClientOptions options);

  // Sends the request and waits for the answer's head. Any status is an
  // answer; an error means the request could not be built or sent, or no
  // answer came. All requests of one client run on the io_context of the
  // first, which must outlive the client and its answers.
  boost::asio::awaitable<HttpResult<Response>> send(Request request) const;

  // Whether the two handles share one pool of connections.
  bool shares_pool_with(const Client& other) const { return pool_ == other.pool_; }

 private:
  std::shared_ptr<detail::Pool> pool_;
};

}  // namespace tessild::http
