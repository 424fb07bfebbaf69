// Internal: one libcurl multi handle and the connections it keeps, driven
// on one strand: its sockets and timer waited on with Asio, its transfers
// started, paused, stopped and finished. Only the client and its responses
// use it.
#pragma once

#include <curl/curl.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "base/async/real_time_callback.hpp"
#include "http/client_options.hpp"
#include "http/transfer.hpp"

namespace tessild::http::detail {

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

  // Of a transfer set up with this pool's options and clock. All three are
  // safe from any thread; they act on the strand.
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
