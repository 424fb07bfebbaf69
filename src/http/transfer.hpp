// Internal: one request as a libcurl easy handle, set up and ready for the
// pool to drive, and the events its answer comes as. Only the pool, the
// client and its responses use it.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/async/clock.hpp"
#include "base/async/queue.hpp"
#include "http/client_options.hpp"
#include "http/error.hpp"
#include "http/headers.hpp"
#include "http/request.hpp"

namespace tessild::http::detail {

struct Head {
  int status = 0;
  Headers headers;
};
struct Data {
  std::string bytes;
};
struct End {
  std::optional<Error> error;
};

// What the strand hands the consumer, stamped with the client clock's time
// of its arrival, so a time limit judges when it came, not when it is read.
struct Event {
  async::Clock::time_point at;
  std::variant<Head, Data, End> what;
};

struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  // The bytes gathered so far go on as one piece.
  void hand_over() {
    if (arrived.empty()) return;
    if (events) (void)events->send({clock->now(), Data{std::move(arrived)}});
    arrived = {};
  }

  // The pool is not held here: it holds the active transfers.
  async::Clock* clock = nullptr;
  std::string url;  // as error texts show it
  bool head_request = false;

  // Built before the transfer starts; touched on the strand afterwards.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::shared_ptr<const std::string> body;  // curl reads the request body from here
  char errbuf[CURL_ERROR_SIZE] = {};
  std::optional<async::Sender<Event>> events;

  // Strand only.
  bool added = false;
  bool done = false;
  bool head_sent = false;
  int status = 0;
  Headers headers;
  // Body bytes curl handed over during one call into it: sent as one piece
  // when the call returns, so small writes of the server cost no wake-up
  // each.
  std::string arrived;

  // Shared with the consumer.
  std::atomic<std::size_t> unread{0};
  std::atomic<bool> paused{false};
  std::size_t pause_threshold = 1 << 20;
};

// What a transfer that curl ended with `code` failed of.
Error transfer_error(const Transfer& transfer, CURLcode code);

// Checks the request and builds its transfer (the easy handle with its
// options, header lines, body, trust and proxy) and the queue its events
// come on. `body` is sent in place of the request's own, which is not read.
// Nothing reaches the network until the pool starts it.
HttpResult<std::pair<std::shared_ptr<Transfer>, async::Receiver<Event>>> set_up_transfer(
    const Request& request, std::shared_ptr<const std::string> body, const ClientOptions& options,
    async::Clock& clock);

}  // namespace tessild::http::detail
