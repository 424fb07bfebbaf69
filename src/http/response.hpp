// An answer of the HTTP client whose head has arrived, and how its body is
// read: whole, as text, or chunk by chunk, decoded and within the time
// limit of its request. Dropping it stops the transfer and closes its
// connection.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/async/branch.hpp"
#include "base/async/clock.hpp"
#include "base/async/queue.hpp"
#include "base/async/wait_set.hpp"
#include "http/content_decoder.hpp"
#include "http/error.hpp"
#include "http/headers.hpp"

namespace tessild::http {

class Client;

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
  // piece may be empty. Without a time limit left it is a check, which
  // runs no coroutine.
  async::Branch<Chunk> chunk_branch();

  // The rest of the body, or an error; never a body cut short. A body above
  // `max_bytes` fails with "the answer is larger than {}".
  boost::asio::awaitable<HttpResult<std::string>> read_all(
      std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
  // The rest of the body as text (body_text); empty when it cannot be read.
  boost::asio::awaitable<std::string> text();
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
  // A time limit as its error text words it; the text is made only then.
  struct Limit {
    std::string_view lead;  // "did not finish within "
    async::Clock::duration length{};
    std::string text() const;
  };

  Response(std::shared_ptr<detail::Pool> pool, std::shared_ptr<detail::Transfer> transfer,
           async::Receiver<detail::Event> events, async::Clock& clock,
           std::optional<async::Clock::time_point> deadline, Limit limit);

  boost::asio::awaitable<void> wait_event(std::optional<async::Clock::time_point> deadline);
  HttpResult<void> take_head(std::optional<async::Clock::time_point> deadline, const Limit& limit);
  Chunk take_chunk();
  bool holds_coded() const;
  Chunk decode_piece();
  std::unexpected<Error> decode_failed(std::string_view why);
  Error timed_out(const Limit& limit);
  void stop();
  void drop_alarm();

  std::shared_ptr<detail::Pool> pool_;
  std::shared_ptr<detail::Transfer> transfer_;
  std::optional<async::Receiver<detail::Event>> events_;
  async::Clock* clock_ = nullptr;
  std::optional<async::Clock::time_point> deadline_;
  std::optional<async::Alarm> alarm_;  // of the deadline waited for last
  // The events or the alarm, kept with the alarm: a wait builds nothing.
  std::unique_ptr<async::WaitSet> alarm_waits_;
  Limit limit_;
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

// "8 MiB", "64 KiB", "1000 bytes": for size limits in error texts.
std::string size_text(std::size_t bytes);

}  // namespace tessild::http
