#include "http/transfer.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "http/proxy.hpp"
#include "http/url.hpp"
#include "platform/network.hpp"

namespace tessild::http::detail {

namespace {

// curl reads a socket a buffer at a time; a larger one means fewer calls
// for a fast body.
constexpr long kReadBuffer = 256 * 1024;
constexpr std::size_t kPieceBytes = 2 * kReadBuffer;

Error invalid(const std::string& url, std::string_view why) {
  return Error(Error::Kind::InvalidRequest,
               fmt::format("could not build the request for {}: {}", url, why));
}

std::string curl_detail(CURLcode code, const char* errbuf) {
  std::string text = errbuf && *errbuf ? errbuf : curl_easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool is_token(std::string_view s) {
  return is_valid_header_name(s);  // a method is a token too
}

// A header line's field: from its start SP and HT, from its end those and
// the line break too.
std::string_view trim_field(std::string_view s) {
  return text::trim_ascii(s, " \t", " \t\r\n");
}

size_t on_header(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line = trim_field(std::string_view(buffer, length));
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
  t->headers.add(std::string(trim_field(line.substr(0, colon))),
                 std::string(trim_field(line.substr(colon + 1))));
  return length;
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
  if (t->arrived.size() + length > kPieceBytes) t->hand_over();
  // As sent: the consumer undoes the coding, a bounded piece at a time.
  t->unread.fetch_add(length);
  t->arrived.append(buffer, length);
  return length;
}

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
    bool blank = text::trim_ascii(value).empty();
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

Transfer::~Transfer() {
  // Only a transfer that never reached the multi handle still has these.
  if (easy) curl_easy_cleanup(easy);
  if (header_list) curl_slist_free_all(header_list);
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

HttpResult<std::pair<std::shared_ptr<Transfer>, async::Receiver<Event>>> set_up_transfer(
    const Request& request, std::shared_ptr<const std::string> body, const ClientOptions& options,
    async::Clock& clock) {
  std::string shown = display_url(request.url);
  auto origin = check_request(request, options, shown);
  if (!origin) return std::unexpected(std::move(origin.error()));

  auto t = std::make_shared<Transfer>();
  t->clock = &clock;
  t->url = shown;
  t->head_request = request.method == "HEAD";
  t->body = std::move(body);
  t->pause_threshold = options.pause_threshold ? options.pause_threshold : 1;
  add_header_lines(*t, request, options);

  auto [tx, rx] = async::make_queue<Event>();
  t->events.emplace(std::move(tx));

  CURL* e = curl_easy_init();
  t->easy = e;
  set_transfer_options(e, *t, request.url, options);
  set_trust(e, options);
  set_proxy(e, *origin, request.url);
  set_method(e, *t, request);
  return std::pair{std::move(t), std::move(rx)};
}

}  // namespace tessild::http::detail
