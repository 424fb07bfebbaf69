#include "http/pool.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include "base/text.hpp"
#include "http/proxy.hpp"
#include "http/url.hpp"
#include "platform/network.hpp"

namespace tessild::http::detail {

namespace asio = boost::asio;

namespace {

// curl reads a socket a buffer at a time; a larger one means fewer calls
// for a fast body.
constexpr long kReadBuffer = 256 * 1024;
constexpr std::size_t kPieceBytes = 2 * kReadBuffer;
// Reads of a socket one after another without waiting, before a wait
// that an edge-triggered reactor may never end.
constexpr int kMaxDrains = 4096;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error invalid(const std::string& url, std::string_view why) {
  return Error(Error::Kind::InvalidRequest,
               fmt::format("could not build the request for {}: {}", url, why));
}

std::string curl_detail(CURLcode code, const char* errbuf) {
  std::string text = errbuf && *errbuf ? errbuf : curl_easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

Error transfer_error(const Transfer& t, CURLcode code) {
  std::string detail = curl_detail(code, t.errbuf);
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return invalid(t.url, detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return Error(Error::Kind::Connect, fmt::format("could not connect to {}: {}", t.url, detail));
    case CURLE_OPERATION_TIMEDOUT:
      return Error(Error::Kind::TimedOut,
                   fmt::format("the request to {} timed out: {}", t.url, detail));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
      return Error(Error::Kind::Tls,
                   fmt::format("the TLS connection to {} failed: {}", t.url, detail));
    default:
      break;
  }
  if (t.head_sent)
    return Error(Error::Kind::Transfer,
                 fmt::format("could not read the answer from {}: {}", t.url, detail));
  return Error(Error::Kind::Transfer, fmt::format("the request to {} failed: {}", t.url, detail));
}

bool is_token(std::string_view s) {
  return is_valid_header_name(s);  // a method is a token too
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t on_header(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line = trim(std::string_view(buffer, length));
  if (t->head_sent) return length;  // trailers
  if (line.starts_with("HTTP/")) {
    t->headers = {};
    return length;
  }
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 && code != 101) return length;  // an interim answer; the real one follows
    t->status = static_cast<int>(code);
    t->head_sent = true;
    if (t->events) (void)t->events->send({t->clock->now(), Head{t->status, t->headers}});
    return length;
  }
  if ((buffer[0] == ' ' || buffer[0] == '\t') && !t->headers.empty()) {
    auto& last = t->headers.list().back();
    last.value += ' ';
    last.value += line;
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  t->headers.add(std::string(trim(line.substr(0, colon))),
                 std::string(trim(line.substr(colon + 1))));
  return length;
}

// The bytes gathered so far go on as one piece.
void hand_over(Transfer& t) {
  if (t.arrived.empty()) return;
  if (t.events) (void)t.events->send({t.clock->now(), Data{std::move(t.arrived)}});
  t.arrived = {};
}

size_t on_body(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t->unread.load() >= t->pause_threshold) {
    // The consumer may have taken bytes between the two loads; then it saw
    // no pause to undo, so this side must not pause.
    t->paused.store(true);
    if (t->unread.load() >= t->pause_threshold) return CURL_WRITEFUNC_PAUSE;
    t->paused.store(false);
  }
  // Pieces stay below the allocator's large-block bound, which would give
  // every piece fresh pages.
  if (t->arrived.size() + length > kPieceBytes) hand_over(*t);
  // As sent: the consumer undoes the coding, a bounded piece at a time.
  t->unread.fetch_add(length);
  t->arrived.append(buffer, length);
  return length;
}

}  // namespace

Transfer::~Transfer() {
  // Only a transfer that never reached the multi handle still has these.
  if (easy) curl_easy_cleanup(easy);
  if (header_list) curl_slist_free_all(header_list);
}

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

namespace {

// What can be checked before anything is built: the address, the method
// and every header. A header value with a line break would let a value
// start a header of its own; nothing is sent then.
HttpResult<Origin> check_request(const Request& request, const ClientOptions& options,
                                 const std::string& shown) {
  auto origin = request_origin(request.url);
  if (!origin) return std::unexpected(invalid(shown, origin.error().what()));
  if (!is_token(request.method))
    return std::unexpected(invalid(shown, "the method is not a valid method name"));
  for (const auto& h : request.headers) {
    if (!is_valid_header_name(h.name))
      return std::unexpected(invalid(shown, "a header name is not a valid header name"));
    if (!is_valid_header_value(h.value))
      return std::unexpected(invalid(
          shown, fmt::format("the value of header {} is not a valid header value", h.name)));
  }
  if (options.user_agent && !is_valid_header_value(*options.user_agent))
    return std::unexpected(invalid(shown, "the user agent is not a valid header value"));
  return std::move(*origin);
}

bool sends_body(const Transfer& t, const Request& request) {
  return !t.body->empty() || request.method == "POST" || request.method == "PUT" ||
         request.method == "PATCH";
}

// The header lines of the transfer: the defaults first, in their own order
// (a request's own value of one takes its place there), then the rest.
void add_header_lines(Transfer& t, const Request& request, const ClientOptions& options) {
  auto add_line = [&](std::string_view name, std::string_view value) {
    // curl drops "name:" with nothing but blanks after it; "name;" sends it
    // empty, which is all a receiver makes of blanks anyway.
    bool blank = value.find_first_not_of(" \t") == std::string_view::npos;
    std::string line = blank ? fmt::format("{};", name) : fmt::format("{}: {}", name, value);
    t.header_list = curl_slist_append(t.header_list, line.c_str());
  };
  std::vector<const Header*> rest;
  for (const auto& h : request.headers) rest.push_back(&h);
  auto add_default = [&](std::string_view name, std::optional<std::string_view> value) {
    auto own = std::find_if(rest.begin(), rest.end(), [&](const Header* h) {
      return text::equals_ignoring_ascii_case(h->name, name);
    });
    if (own != rest.end()) {
      add_line((*own)->name, (*own)->value);
      rest.erase(own);
    } else if (value) {
      add_line(name, *value);
    }
  };
  add_default("accept", "*/*");
  add_default("accept-encoding", "gzip, deflate");
  add_default("user-agent", options.user_agent);
  for (const Header* h : rest) add_line(h->name, h->value);
  // Lines that take away what curl would add by itself.
  t.header_list = curl_slist_append(t.header_list, "Expect:");
  if (sends_body(t, request) && !request.headers.contains("content-type"))
    t.header_list = curl_slist_append(t.header_list, "Content-Type:");
}

// What every transfer sets: the address, the callbacks, keep-alive, limits.
void set_transfer_options(CURL* e, Transfer& t, const std::string& url,
                          const ClientOptions& options) {
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A transfer removed during its name lookup would otherwise join the
  // lookup's thread, holding up the run time's one thread until the lookup
  // ends; the lookup's thread is left to end and clean up on its own.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);         // redirects are decided by the client
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // the ContentDecoder's job
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 15L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReadBuffer);
  if (options.connect_timeout)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout->count()));
  if (options.idle_connection_limit)
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(options.idle_connection_limit->count()));
}

// Peers and proxies verified, against the given roots or the system's.
void set_trust(CURL* e, const ClientOptions& options) {
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);

  if (options.roots_pem) {
    curl_blob blob{const_cast<char*>(options.roots_pem->data()), options.roots_pem->size(),
                   CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  } else {
    if (auto bundle = platform::system_ca_bundle()) {
      curl_easy_setopt(e, CURLOPT_CAINFO, bundle->c_str());
      curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, bundle->c_str());
    }
    if (auto dir = platform::system_ca_directory())
      curl_easy_setopt(e, CURLOPT_CAPATH, dir->c_str());
  }
}

// The proxy of the environment, by the rule the runtime link follows too.
// An empty proxy text keeps curl from reading the environment itself.
void set_proxy(CURL* e, const Origin& origin, const std::string& url) {
  auto proxy = proxy_for(origin.scheme, url);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
}

void set_method(CURL* e, const Transfer& t, const Request& request) {
  if (t.head_request) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (sends_body(t, request)) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body->data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body->size()));
    if (request.method != "POST")
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (request.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

}  // namespace

HttpResult<std::pair<std::shared_ptr<Transfer>, async::Receiver<Event>>> Pool::prepare(
    const Request& request, std::shared_ptr<const std::string> body) {
  std::string shown = display_url(request.url);
  auto origin = check_request(request, options_, shown);
  if (!origin) return std::unexpected(std::move(origin.error()));

  auto t = std::make_shared<Transfer>();
  t->clock = clock_;
  t->url = shown;
  t->head_request = request.method == "HEAD";
  t->body = std::move(body);
  t->pause_threshold = options_.pause_threshold ? options_.pause_threshold : 1;
  add_header_lines(*t, request, options_);

  auto [tx, rx] = async::make_queue<Event>();
  t->events.emplace(std::move(tx));

  CURL* e = curl_easy_init();
  t->easy = e;
  set_transfer_options(e, *t, request.url, options_);
  set_trust(e, options_);
  set_proxy(e, *origin, request.url);
  set_method(e, *t, request);
  return std::pair{std::move(t), std::move(rx)};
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
    hand_over(*t);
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
  hand_over(*t);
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
  for (auto& [easy, t] : active_) hand_over(*t);
  collect_done();
  drain_readable();
}

void Pool::drain_readable() {
  // Asio's reactor reports new arrivals only, and curl may leave bytes in
  // the socket (one buffer a call, or a pause): those would wait for the
  // next arrival, which a sender stopped by a full window never makes.
  for (auto& [fd, w] : watches_) {
    if (w->draining || !(w->want & CURL_POLL_IN) || w->drains >= kMaxDrains ||
        !platform::socket_readable_now(fd))
      continue;
    w->draining = true;
    ++w->drains;
    asio::post(*strand_, [weak = weak_from_this(), w, fd = fd] {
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
