/*
 * Turns a runtime URL and a token into an open WebSocket link, or into an outcome that says why
 * there is none. The path runs through connect: prepare_link checks the input, resolve finds the
 * addresses of the gateway or its proxy, and these are dialled in turn. Then open_tunnel runs if
 * there is a proxy, TLS follows for wss, and upgrade does the WebSocket handshake and hands the
 * stream to the transport. Failed steps come back as a ConnectOutcome, while a network step cut
 * short by cancellation throws.
 */
#include "runtime/link.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/async/oneshot.hpp"
#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "http/headers.hpp"
#include "http/proxy.hpp"
#include "http/status.hpp"
#include "http/url.hpp"
#include "platform/socket_options.hpp"
#include "runtime/roots.hpp"
#include "runtime/websocket.hpp"

namespace tessild::runtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace urls = boost::urls;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

void replace_first(std::string& text, std::string_view from, std::string_view to) {
  if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
}

// A step cut short by the caller's deadline ends the attempt as
// cancelled rather than as a Failed outcome, which would beat the deadline.
void throw_if_aborted(const error_code& ec) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

// The opening handshake's headers, exactly these and in this order. Beast
// has filled in the key it will check the answer against.
struct UpgradeHeaders {
  std::string token;

  void operator()(websocket::request_type& request) const {
    // Copied into strings of their own, because clear() frees the fields these values are read
    // from.
    std::string host(request[http::field::host]);
    std::string key(request[http::field::sec_websocket_key]);
    request.clear();
    request.set(http::field::host, host);
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::sec_websocket_key, key);
    request.set(http::field::sec_websocket_version, "13");
    request.set("x-tessil-harness-token", token);
  }
};

// Takes a stream whose lower layers are already connected, plain or TLS. The target is a reference
// into connect's frame, which stays alive because connect awaits this coroutine.
template <class Stream>
asio::awaitable<ConnectOutcome> upgrade(Stream ws, const LinkTarget& target, std::string token,
                                        async::Clock& clock) {
  configure_websocket(ws);
  // The decorator runs while async_handshake builds the request, so it has to be in place before
  // the handshake starts.
  ws.set_option(websocket::stream_base::decorator(UpgradeHeaders{std::move(token)}));
  websocket::response_type response;
  auto [ec] = co_await ws.async_handshake(response, target.host_header, target.target,
                                          asio::as_tuple(asio::use_awaitable));
  throw_if_aborted(ec);
  // Beast gives this error for an HTTP answer with a status other than 101. Only then are status
  // and headers kept, and is_refusal judges by that status; other handshake errors become Failed.
  if (ec == websocket::error::upgrade_declined) {
    UpgradeRejected rejected{
        static_cast<int>(response.result_int()), std::string(response.reason()), {}};
    for (const auto& field : response)
      rejected.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    co_return rejected;
  }
  if (ec) co_return Failed{ec.message()};
  co_return Connected{spawn_websocket_transport(std::move(ws), {clock})};
}

using Resolved = LinkOptions::Resolved;

// Asio's resolver waits out getaddrinfo even when cancelled, so it runs on
// a thread of its own and a late answer is dropped; the attempt's deadline
// then holds even when DNS is dead.
asio::awaitable<Resolved> resolve_on_worker(std::string host, std::uint16_t port) {
  // The two ends of the answer part here: the worker takes one, this coroutine waits on the other
  // without blocking its executor.
  auto [answer, answered] = async::make_oneshot<Resolved>();
  try {
    // Detached, the thread may outlive the attempt, so it owns all it touches: its end of the
    // oneshot, the host and an io_context of its own.
    std::thread([answer = std::move(answer), host = std::move(host), port]() mutable {
      asio::io_context io;
      tcp::resolver resolver(io);
      error_code ec;
      auto results =
          resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
      if (ec) {
        (void)answer.send(std::unexpected(ResolveError(ec.message(), ec)));
        return;
      }
      LinkOptions::Endpoints endpoints;
      for (const auto& entry : results) endpoints.push_back(entry.endpoint());
      (void)answer.send(std::move(endpoints));
    }).detach();
  } catch (const std::system_error& e) {
    // std::thread throws when the system cannot start another thread; connect then reports Failed
    // like any other resolve error.
    co_return std::unexpected(ResolveError(e.what(), e.code()));
  }
  auto got = co_await answered.receive();
  if (!got) co_return std::unexpected(ResolveError("the name resolution gave no answer"));
  co_return std::move(*got);
}

// The gateway's host, or the proxy's.
asio::awaitable<Resolved> resolve(const std::string& host, std::uint16_t port,
                                  const LinkOptions& options) {
  // A resolver given in the options comes first, even for an IP literal.
  if (options.resolve) co_return co_await options.resolve(host, port);
  error_code ec;
  // An IP literal needs no lookup and so no thread; whatever does not parse as one is taken for a
  // name.
  auto address = asio::ip::make_address(host, ec);
  if (!ec) co_return LinkOptions::Endpoints{tcp::endpoint(address, port)};
  co_return co_await resolve_on_worker(host, port);
}

std::string base64(std::string_view bytes) {
  // Four characters for every three bytes begun, and one more for the NUL that EVP_EncodeBlock
  // writes: 5 bytes need 4 * 2 + 1 = 9. The returned length, 8 here, leaves the NUL out, and the
  // resize cuts it off.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The most a proxy's answer to CONNECT may take.
constexpr std::size_t kMaxTunnelAnswerBytes = 16 << 10;

// Asks the proxy on `socket` for a tunnel to the gateway; nothing when it
// is open. The gateway speaks only after us, so a byte past the answer's
// head is the proxy's fault.
asio::awaitable<std::optional<std::string>> open_tunnel(tcp::socket& socket,
                                                        const LinkTarget& target,
                                                        const tessild::http::ProxyAddress& proxy) {
  // An IPv6 address needs its brackets back, or its own colons would run into the one before the
  // port.
  std::string authority =
      target.host_kind == HostKind::Ipv6 ? "[" + target.host + "]" : target.host;
  authority += ":" + std::to_string(target.port);
  // prepare_link percent-decodes a host name, so it may hold a space or a line break. Either would
  // break up the request line or the Host header written below.
  for (char c : authority)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      co_return std::string("invalid host in the runtime URL");
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (proxy.user)
    request += "Proxy-Authorization: Basic " + base64(*proxy.user + ":" + proxy.password) + "\r\n";
  request += "\r\n";
  auto [wec, written] = co_await asio::async_write(socket, asio::buffer(request),
                                                   asio::as_tuple(asio::use_awaitable));
  throw_if_aborted(wec);
  if (wec) co_return "could not reach the proxy " + proxy.shown + ": " + wec.message();

  std::string answer;
  // head counts the bytes up to and including the blank line. The read may take in more than that,
  // which the size check at the end relies on.
  auto [rec, head] =
      co_await asio::async_read_until(socket, asio::dynamic_buffer(answer, kMaxTunnelAnswerBytes),
                                      "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
  throw_if_aborted(rec);
  // not_found means the buffer reached its limit of 16384 bytes without a blank line.
  if (rec == asio::error::not_found)
    co_return "the proxy " + proxy.shown + " sent an answer over " +
        std::to_string(kMaxTunnelAnswerBytes) + " bytes";
  if (rec) co_return "the proxy " + proxy.shown + " gave no answer: " + rec.message();
  // "HTTP/1.1 200 Connection established"
  int status = 0;
  // The version takes indexes 0 to 7, the space 8 and the status 9 to 11: "200" builds up as 2,
  // 20, 200. A status such as "20x" stops at 20 and fails the range check below.
  if (answer.starts_with("HTTP/1.") && answer.size() > 12 && answer[8] == ' ')
    for (std::size_t i = 9; i < 12 && text::is_ascii_digit(answer[i]); ++i)
      status = status * 10 + (answer[i] - '0');
  if (status < 100 || status > 999)
    co_return "the proxy " + proxy.shown + " sent an answer that is not HTTP";
  if (status / 100 != 2)
    co_return "the proxy " + proxy.shown +
        " refused the tunnel: " + tessild::http::status_text(status);
  // The answer buffer ends with this function, so extra bytes would be lost and the next handshake
  // would start in the middle of the stream.
  if (answer.size() != head) co_return "the proxy " + proxy.shown + " sent bytes past its answer";
  co_return std::nullopt;
}

// The server name goes into SNI for DNS names only; an IP literal is
// checked against the certificate's IP addresses.
bool set_server_name(SSL* ssl, const LinkTarget& target) {
  if (target.host_kind == HostKind::Ipv4 || target.host_kind == HostKind::Ipv6)
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str()) == 1;
  // An IPvFuture literal, HostKind::Other, also ends here, and connect reports an invalid server
  // name.
  if (target.host_kind != HostKind::Name || !is_server_dns_name(target.host)) return false;
  std::string name = target.host;
  // SNI carries the name without the root's trailing dot.
  if (name.ends_with('.')) name.pop_back();
  // A wildcard must stand for a whole label: "*.example" may match, "f*.example" may not.
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // The first call sends the name so the server can pick its certificate; the second sets the name
  // OpenSSL checks that certificate against. Without the second, a valid certificate for some
  // other host would not be told apart.
  return SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 && SSL_set1_host(ssl, name.c_str()) == 1;
}

}  // namespace

std::string runtime_ws_url(std::string_view api_url) {
  // Trailing slashes go first so that the suffix brings exactly one: a path of /v1// ends as
  // /v1/runtime/ws.
  std::string url(api_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  replace_first(url, "https://", "wss://");
  replace_first(url, "http://", "ws://");
  url += "/runtime/ws";
  return url;
}

// True where the request itself is to blame. Of the 4xx answers, 408 and 429 are left out because
// they speak of timing or load: 401 gives true, 429 and 503 give false.
bool ConnectOutcome::is_refusal() const {
  return std::visit(overloaded{
                        [](const Connected&) { return false; },
                        [](const UpgradeRejected& rejected) {
                          return rejected.status >= 400 && rejected.status <= 499 &&
                                 rejected.status != 408 && rejected.status != 429;
                        },
                        [](const InvalidRequest&) { return true; },
                        [](const Failed&) { return false; },
                        [](const TimedOut&) { return false; },
                    },
                    static_cast<const variant&>(*this));
}

std::string ConnectOutcome::describe() const {
  struct Describe {
    std::string operator()(const Connected&) const { return "Connected"; }
    std::string operator()(const UpgradeRejected& r) const {
      return "UpgradeRejected: " + tessild::http::status_text(r.status);
    }
    std::string operator()(const InvalidRequest& r) const { return "InvalidRequest: " + r.reason; }
    std::string operator()(const Failed& f) const { return "Failed: " + f.text; }
    std::string operator()(const TimedOut&) const { return "TimedOut"; }
  };
  return std::visit(Describe{}, static_cast<const variant&>(*this));
}

std::uint16_t link_port(std::optional<std::uint16_t> written, bool tls) {
  if (written) return *written;
  return tls ? 443 : 80;
}

// The name is split at its dots, and label counts the characters since the last one. One trailing
// dot is allowed and does not count towards the 253.
bool is_server_dns_name(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = text::is_ascii_alphanumeric(c) || c == '-' || c == '_';
    // The character is counted before the test, so a label's 63rd passes and its 64th fails.
    if (!ok || ++label > 63) return false;
  }
  // Zero here means the name still ends in a dot: "a.." loses one above and is turned down.
  return label > 0;
}

// The kind of error matters to is_refusal: a missing host, a wrong scheme or an unusable token
// gives InvalidRequest, which counts as a refusal; a URL that does not parse, or a bad port, gives
// Failed, which does not.
std::expected<LinkTarget, ConnectOutcome> prepare_link(std::string_view url,
                                                       std::string_view token) {
  auto parsed = urls::parse_uri_reference(url);
  // The parser's message names no part of the URL, so no user part leaks.
  if (!parsed) return std::unexpected(Failed{"invalid runtime URL: " + parsed.error().message()});
  const urls::url_view& u = *parsed;
  if (!u.has_authority() || u.encoded_host().empty())
    return std::unexpected(InvalidRequest{std::string(kNoHost)});
  // Checked before any traffic, so a URL that can never work is never
  // dialled and never retried.
  auto scheme = u.scheme_id();
  if (scheme != urls::scheme::ws && scheme != urls::scheme::wss)
    return std::unexpected(InvalidRequest{std::string(kBadScheme)});
  if (!tessild::http::is_valid_header_value(token))
    return std::unexpected(InvalidRequest{std::string(kBadCredential)});

  LinkTarget target;
  target.tls = scheme == urls::scheme::wss;
  // Stays empty for a colon with no digits after it, so the scheme's default port applies.
  std::optional<std::uint16_t> written;
  // Port 0 is kept as written: the dial then fails as the system fails it.
  if (u.has_port() && !u.port().empty()) {
    written = tessild::http::port_number(u.port());
    if (!written) return std::unexpected(Failed{"invalid port in the runtime URL"});
  }
  target.port = link_port(written, target.tls);

  switch (u.host_type()) {
    case urls::host_type::ipv4:
      target.host_kind = HostKind::Ipv4;
      target.host = u.encoded_host_address();
      target.host_header = target.host;
      break;
    case urls::host_type::ipv6:
    case urls::host_type::ipvfuture:
      target.host_kind = u.host_type() == urls::host_type::ipv6 ? HostKind::Ipv6 : HostKind::Other;
      // The address comes without its brackets, as the dial and the certificate check need it;
      // only the header gets them back.
      target.host = u.encoded_host_address();
      target.host_header = "[" + target.host + "]";
      break;
    default:
      target.host_kind = HostKind::Name;
      // Decoded for the lookup and the name check, while the header keeps the URL's own encoding:
      // "a%2Db" is looked up as "a-b".
      target.host = u.host();
      target.host_header = u.encoded_host();
      // A NUL would cut the name short on its way to the resolver.
      if (target.host.find('\0') != std::string::npos)
        return std::unexpected(Failed{"invalid host in the runtime URL"});
      break;
  }
  // Only a port the URL spells out is added; a default one stays out of the header.
  if (written) target.host_header += ":" + std::string(u.port());

  // A request target cannot be empty, so a URL with only the query "a=1" asks for "/?a=1". A
  // fragment is not carried over.
  target.target = u.encoded_path().empty() ? std::string("/") : std::string(u.encoded_path());
  if (u.has_query()) target.target += "?" + std::string(u.encoded_query());
  return target;
}

namespace link {

// The arguments are taken by value so that they live in the coroutine's frame across its
// suspensions. TimedOut is not produced here: a cancelled network step leaves as an exception.
asio::awaitable<ConnectOutcome> connect(std::string url, std::string token, LinkOptions options) {
  auto prepared = prepare_link(url, token);
  if (!prepared) co_return std::move(prepared.error());
  const LinkTarget target = std::move(*prepared);

  std::shared_ptr<asio::ssl::context> tls;
  if (target.tls) {
    try {
      tls = link_tls_context(options.extra_root_pem);
    } catch (const std::runtime_error& e) {
      co_return Failed{e.what()};
    }
  }

  // Through the proxy the environment names for the gateway, if any, by
  // a tunnel for ws as for wss: the gateway's certificate is checked as
  // without one.
  std::optional<tessild::http::ProxyAddress> proxy;
  // The lookup goes by the HTTP schemes, so wss asks as https and ws as http.
  if (auto proxy_url = tessild::http::proxy_for(target.tls ? "https" : "http", url)) {
    auto read = tessild::http::read_proxy_url(*proxy_url);
    if (!read) co_return Failed{read.error().what()};
    proxy = std::move(*read);
  }
  // With a proxy, only its name is resolved here and the gateway's is left to the proxy. target
  // still names the gateway for the tunnel, the certificate check and the Host header.
  const std::string& dial_host = proxy ? proxy->host : target.host;
  const std::uint16_t dial_port = proxy ? proxy->port : target.port;

  auto resolved = co_await resolve(dial_host, dial_port, options);
  if (!resolved) co_return Failed{resolved.error().what()};
  if (resolved->empty()) co_return Failed{"could not resolve to any address"};

  auto ex = co_await asio::this_coro::executor;
  std::optional<tcp::socket> socket;
  error_code last;
  // Addresses are tried one at a time in the order given, each on a fresh socket. The first to
  // connect wins; if none does, only the last error is reported.
  for (const auto& endpoint : *resolved) {
    tcp::socket attempt(ex);
    auto [ec] = co_await attempt.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
    // Without this, a cancelled dial would count as one more dead address and the loop would go on
    // to the next.
    throw_if_aborted(ec);
    if (!ec) {
      socket.emplace(std::move(attempt));
      break;
    }
    last = ec;
  }
  if (!socket) {
    if (proxy)
      co_return Failed{"could not reach the proxy " + proxy->shown + ": " + last.message()};
    co_return Failed{last.message()};
  }

  // Both only refine the link; a kernel without them still connects.
  error_code ignored;
  socket->set_option(tcp::no_delay(true), ignored);
  (void)platform::set_tcp_user_timeout(socket->native_handle(), options.tcp_user_timeout);
  // The socket is connected but has carried nothing yet. It is moved into the WebSocket stream
  // later, so a pointer to it must not be kept.
  if (options.observe_socket) options.observe_socket(*socket);
  if (proxy) {
    if (auto refused = co_await open_tunnel(*socket, target, *proxy))
      co_return Failed{std::move(*refused)};
  }

  if (!target.tls) {
    CorkedPlainWebSocket ws(std::move(*socket));
    co_return co_await upgrade(std::move(ws), target, std::move(token), options.clock);
  }

  CorkedTlsWebSocket ws(std::move(*socket), *tls);
  // The corked layer lies between the WebSocket stream and the TLS stream, hence two steps down.
  auto& tls_stream = ws.next_layer().next_layer();
  SSL* ssl = tls_stream.native_handle();
  // Has to come before the handshake, which sends the server name in its first message and checks
  // the certificate against it.
  if (!set_server_name(ssl, target)) co_return Failed{"invalid server name"};
  auto [ec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::client,
                                                  asio::as_tuple(asio::use_awaitable));
  throw_if_aborted(ec);
  if (ec) {
    // The handshake error alone does not say what was wrong with the certificate, while the verify
    // result does. It is X509_V_OK when the handshake failed for another reason, and then the
    // error's own text is used.
    long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK)
      co_return Failed{std::string("invalid peer certificate: ") +
                       X509_verify_cert_error_string(verified)};
    co_return Failed{ec.message()};
  }
  // tls_stream refers into ws and must not be used after this move.
  co_return co_await upgrade(std::move(ws), target, std::move(token), options.clock);
}

}  // namespace link

}  // namespace tessild::runtime
