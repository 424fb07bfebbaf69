// Internal: one libcurl multi handle and the connections it keeps, served on
// one strand. Only client.cpp uses it.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "base/async/real_time_callback.hpp"
#include "http/client.hpp"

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

class Pool;

struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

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

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(ClientOptions options);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  const ClientOptions& options() const { return options_; }
  async::Clock& clock() const { return *clock_; }

  // The strand comes from the first executor that sends a request.
  void bind(const boost::asio::any_io_executor& executor);

  // Builds the transfer of a request and the queue its events come on.
  // `body` is sent in place of the request's own, which is not read.
  HttpResult<std::pair<std::shared_ptr<Transfer>, async::Receiver<Event>>> prepare(
      const Request& request, std::shared_ptr<const std::string> body);

  // All three are safe from any thread; they act on the strand.
  void start(const std::shared_ptr<Transfer>& transfer);
  void abort(const std::shared_ptr<Transfer>& transfer);
  void resume(const std::shared_ptr<Transfer>& transfer);

 private:
  struct Watch;

  static int on_socket_callback(CURL* easy, curl_socket_t fd, int what, void* self, void*);
  static int on_timer_callback(CURLM* multi, long timeout_ms, void* self);

  void watch(curl_socket_t fd, int what);
  void arm(curl_socket_t fd, const std::shared_ptr<Watch>& w);
  void act(curl_socket_t fd, int events);
  void drain_readable();
  void collect_done();
  void finish(const std::shared_ptr<Transfer>& transfer, CURLcode code);
  void detach(Transfer& transfer);

  ClientOptions options_;
  async::Clock* clock_;
  CURLM* multi_ = nullptr;

  std::mutex bind_mutex_;
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand_;
  std::optional<async::RealTimeCallback> timer_;

  // Strand only.
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
};

}  // namespace tessild::http::detail
