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

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async/branch.hpp"
#include "base/async/clock.hpp"
#include "base/async/queue.hpp"
#include "http/content_decoder.hpp"
#include "http/error.hpp"
#include "http/headers.hpp"
#include "http/redirect.hpp"

namespace tessild::http {

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Sent in place of `body` when set: a request sent again, as a retry is,
  // shares its body rather than copying it.
  std::shared_ptr<const std::string> shared_body;
  // For the whole exchange: connecting, the answer's head and its body.
  std::optional<async::Clock::duration> time_limit;
  // Until the answer's head has arrived; the body then has no limit but
  // `time_limit`.
  std::optional<async::Clock::duration> head_time_limit;
  // The client's policy when unset.
  std::optional<RedirectPolicy> redirects;

  static Request get(std::string url);
  // A body with its content type.
  static Request post(std::string url, std::string body, std::string content_type);
};

struct ClientOptions {
  async::ClockRef clock;
  // Trust only these roots (PEM) in place of the system's; for tests.
  std::optional<std::string> roots_pem;
  RedirectPolicy redirects;  // none followed
  std::optional<std::string> user_agent;
  // Body bytes held unread before the transfer pauses until they are taken.
  std::size_t pause_threshold = 1 << 20;
  // Until the connection is made (libcurl's own timer); libcurl's default
  // when unset.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The time limit of a request that sets none.
  std::optional<async::Clock::duration> default_time_limit;
  // A pooled connection idle longer than this is closed instead of reused.
  std::optional<std::chrono::seconds> idle_connection_limit;
};

namespace detail {
class Pool;
struct Transfer;
struct Event;
}  // namespace detail

using Chunk = HttpResult<std::optional<std::string>>;

// An answer whose head has arrived; its body is read from it, whole or
// chunk by chunk. Move-only; while a chunk branch is out it must stay put.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  // Stops the transfer when its body was not read to the end.
  ~Response();

  int status() const { return status_; }
  const Headers& headers() const { return headers_; }
  // The address that answered, as error texts show it.
  const std::string& url() const { return url_; }

  // The next piece of the decoded body, never empty and never above
  // kDecodedPieceBytes when the body is coded; nothing at its end. A
  // transfer that breaks off, a coding that does not decode or the time
  // limit is an error, and stays one.
  boost::asio::awaitable<Chunk> next_chunk();
  // next_chunk() as a select branch: when it loses, no byte is lost. Its
  // piece may be empty.
  async::Branch<Chunk> chunk_branch();

  // The rest of the body, or an error; never a body cut short. A body above
  // `max_bytes` fails with "the answer is larger than {}".
  boost::asio::awaitable<HttpResult<std::string>> read_all(
      std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
  // The rest of the body as text (body_text); empty when it cannot be read.
  boost::asio::awaitable<std::string> text();
  // At most the first `max_bytes` of the body as text, cut at a character
  // boundary; the rest is not read. Empty when the body cannot be read.
  boost::asio::awaitable<std::string> text_prefix(std::size_t max_bytes);
  // The start of the body as text for an error text or a log line: at most
  // kExcerptChars characters (shown_excerpt); the rest is not read. Empty
  // when the body cannot be read.
  boost::asio::awaitable<std::string> excerpt();
  static constexpr std::size_t kExcerptChars = 500;

  // Body bytes, as sent, that arrived and were not taken yet.
  std::size_t buffered_bytes() const;

  static constexpr std::size_t kDecodedPieceBytes = 256 * 1024;
  // Whether the transfer waits for those to be taken.
  bool paused() const;

 private:
  friend class Client;
  Response(std::shared_ptr<detail::Pool> pool, std::shared_ptr<detail::Transfer> transfer,
           async::Receiver<detail::Event> events, async::Clock& clock,
           std::optional<async::Clock::time_point> deadline, std::string limit_text);

  boost::asio::awaitable<void> wait_event(std::optional<async::Clock::time_point> deadline);
  HttpResult<void> take_head(std::optional<async::Clock::time_point> deadline,
                             const std::string& limit_text);
  Chunk take_chunk();
  bool holds_coded() const;
  Chunk decode_piece();
  std::unexpected<Error> decode_failed(std::string_view why);
  Error timed_out(const std::string& limit_text);
  void stop();

  std::shared_ptr<detail::Pool> pool_;
  std::shared_ptr<detail::Transfer> transfer_;
  std::optional<async::Receiver<detail::Event>> events_;
  async::Clock* clock_ = nullptr;
  std::optional<async::Clock::time_point> deadline_;
  std::optional<async::Alarm> alarm_;  // of the deadline waited for last
  std::string limit_text_;
  int status_ = 0;
  Headers headers_;
  std::string url_;
  bool ended_ = false;
  std::optional<Error> error_;
  // None when the coding cannot be undone; why is then in coding_refused_.
  std::optional<ContentDecoder> decoder_;
  std::string coding_refused_;
  std::string coded_;  // body bytes as sent, from coded_used_ on not decoded yet
  std::size_t coded_used_ = 0;
};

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

// "8 MiB", "64 KiB", "1000 bytes": for size limits in error texts.
std::string size_text(std::size_t bytes);

}  // namespace tessild::http
