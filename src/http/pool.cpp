#include "http/pool.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include "platform/network.hpp"

namespace tessild::http::detail {

namespace asio = boost::asio;

namespace {

// Reads of a socket one after another without waiting, before a wait
// that an edge-triggered reactor may never end.
constexpr int kMaxDrains = 4096;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct Pool::Watch {
  explicit Watch(const asio::any_io_executor& ex) : descriptor(ex) {}
  asio::posix::stream_descriptor descriptor;
  int want = 0;
  bool reading = false;
  bool writing = false;
  bool live = true;
  bool draining = false;  // a read without a wait is posted
  int drains = 0;         // since the last wait that ended
};

Pool::Pool(ClientOptions options) : options_(std::move(options)), clock_(&options_.clock.get()) {
  global_init();
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Pool::on_socket_callback);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Pool::on_timer_callback);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

Pool::~Pool() {
  // Nothing else refers to the pool now; handlers still queued hold it only
  // weakly. Transfers are left only when their context stopped running
  // before it could carry out their abort.
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
  for (auto& [easy, t] : std::exchange(active_, {})) {
    t->done = true;
    t->events.reset();
    curl_multi_remove_handle(multi_, easy);
  }
  for (auto& [fd, w] : watches_) {
    w->live = false;
    (void)w->descriptor.release();
  }
  watches_.clear();
  if (timer_) timer_->cancel();
  curl_multi_cleanup(multi_);  // closes the idle connections
}

void Pool::bind(const asio::any_io_executor& executor) {
  std::lock_guard lock(bind_mutex_);
  if (strand_) return;
  strand_.emplace(asio::make_strand(executor));
  timer_.emplace(*strand_);
}

void Pool::start(const std::shared_ptr<Transfer>& transfer) {
  asio::post(*strand_, [self = shared_from_this(), t = transfer] {
    if (t->done) return;  // aborted before it started
    CURLMcode rc = curl_multi_add_handle(self->multi_, t->easy);
    if (rc != CURLM_OK) {
      t->done = true;
      if (t->events)
        (void)t->events->send(
            {self->clock().now(),
             End{Error(Error::Kind::Transfer, fmt::format("could not send the request to {}: {}",
                                                          t->url, curl_multi_strerror(rc)))}});
      t->events.reset();
      return;
    }
    t->added = true;
    self->active_.emplace(t->easy, t);
  });
}

void Pool::abort(const std::shared_ptr<Transfer>& transfer) {
  asio::post(*strand_, [self = shared_from_this(), t = transfer] {
    if (t->done) return;
    t->done = true;
    t->events.reset();
    if (t->added) self->detach(*t);
  });
}

void Pool::resume(const std::shared_ptr<Transfer>& transfer) {
  asio::post(*strand_, [self = shared_from_this(), t = transfer] {
    if (t->done || !t->added) return;
    curl_easy_pause(t->easy, CURLPAUSE_CONT);
    t->hand_over();
    self->collect_done();
    self->drain_readable();
  });
}

void Pool::detach(Transfer& t) {
  // Removing a transfer that has not finished closes its connection.
  curl_multi_remove_handle(multi_, t.easy);
  active_.erase(t.easy);
  curl_easy_cleanup(t.easy);
  t.easy = nullptr;
  curl_slist_free_all(t.header_list);
  t.header_list = nullptr;
  t.added = false;
}

void Pool::finish(const std::shared_ptr<Transfer>& t, CURLcode code) {
  std::optional<Error> error;
  if (code != CURLE_OK) {
    error = transfer_error(*t, code);
  } else if (!t->head_sent) {
    error =
        Error(Error::Kind::Transfer,
              fmt::format("could not read the answer from {}: the server sent no answer", t->url));
  }
  t->hand_over();
  t->done = true;
  detach(*t);
  if (t->events) (void)t->events->send({clock().now(), End{std::move(error)}});
  t->events.reset();
}

void Pool::collect_done() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = active_.find(msg->easy_handle);
    if (it == active_.end()) continue;
    auto t = it->second;  // keeps it alive through finish()
    finish(t, msg->data.result);
  }
}

void Pool::act(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  for (auto& [easy, t] : active_) t->hand_over();
  collect_done();
  drain_readable();
}

void Pool::drain_readable() {
  // Asio's reactor reports new arrivals only, and curl may leave bytes in
  // the socket (one buffer a call, or a pause): those would wait for the
  // next arrival, which a sender stopped by a full window never makes.
  for (auto& [watched, w] : watches_) {
    if (w->draining || !(w->want & CURL_POLL_IN) || w->drains >= kMaxDrains ||
        !platform::socket_readable_now(watched))
      continue;
    w->draining = true;
    ++w->drains;
    asio::post(*strand_, [weak = weak_from_this(), w, fd = watched] {
      w->draining = false;
      auto self = weak.lock();
      if (!self || !w->live) return;
      self->act(fd, CURL_CSELECT_IN);
      if (w->live) self->arm(fd, w);
    });
  }
}

int Pool::on_socket_callback(CURL*, curl_socket_t fd, int what, void* self, void*) {
  static_cast<Pool*>(self)->watch(fd, what);
  return 0;
}

void Pool::watch(curl_socket_t fd, int what) {
  auto it = watches_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (it == watches_.end()) return;
    // curl still owns the socket and closes it itself: let go without
    // closing; pending waits end as cancelled.
    it->second->live = false;
    (void)it->second->descriptor.release();
    watches_.erase(it);
    return;
  }
  if (it == watches_.end()) {
    auto w = std::make_shared<Watch>(*strand_);
    boost::system::error_code ec;
    w->descriptor.assign(fd, ec);
    if (ec) return;
    it = watches_.emplace(fd, std::move(w)).first;
  }
  it->second->want = what;
  arm(fd, it->second);
}

void Pool::arm(curl_socket_t fd, const std::shared_ptr<Watch>& w) {
  auto wait = [&](asio::posix::descriptor_base::wait_type type, bool& pending, int flag) {
    if (pending) return;
    pending = true;
    w->descriptor.async_wait(
        type, asio::bind_executor(*strand_, [weak = weak_from_this(), w, fd, &pending,
                                             flag](boost::system::error_code ec) {
          pending = false;
          auto self = weak.lock();
          if (!self || !w->live || ec == asio::error::operation_aborted) return;
          w->drains = 0;
          self->act(fd, ec ? CURL_CSELECT_ERR : flag);
          if (w->live) self->arm(fd, w);
        }));
  };
  if (w->want & CURL_POLL_IN)
    wait(asio::posix::descriptor_base::wait_read, w->reading, CURL_CSELECT_IN);
  if (w->want & CURL_POLL_OUT)
    wait(asio::posix::descriptor_base::wait_write, w->writing, CURL_CSELECT_OUT);
}

int Pool::on_timer_callback(CURLM*, long timeout_ms, void* self_ptr) {
  auto* self = static_cast<Pool*>(self_ptr);
  if (timeout_ms < 0) {
    self->timer_->cancel();
    return 0;
  }
  self->timer_->start(std::chrono::milliseconds(timeout_ms), [weak = self->weak_from_this()] {
    if (auto pool = weak.lock()) pool->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

}  // namespace tessild::http::detail
