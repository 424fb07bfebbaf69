#include "http/proxy.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

#include <curl/curl.h>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/text.hpp"
#include "http/url.hpp"
#include "platform/network.hpp"

namespace tessild::http {

namespace {

namespace ip = boost::asio::ip;

std::optional<ip::address_v4> ipv4_of(std::string_view text) {
  boost::system::error_code ec;
  auto address = ip::make_address_v4(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

// The prefix length after an entry's '/', read as C's atoi reads it: the
// leading digits, none giving 0. A figure past 32 never matches.
unsigned long prefix_bits(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text::is_ascii_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned long bits = 0;
  for (; i < text.size() && text::is_ascii_digit(text[i]); ++i) {
    bits = bits * 10 + static_cast<unsigned long>(text[i] - '0');
    if (bits > 32) return 33;
  }
  return negative && bits != 0 ? 33 : bits;
}

// An entry against an IPv4 address: the address itself, or
// "network/bits"; no bits, or 0 or 32 of them, ask for the address itself.
bool matches_ipv4(const ip::address_v4& host, std::string_view entry) {
  // Longer entries are no address.
  if (entry.size() >= 128) return false;
  const auto slash = entry.find('/');
  const unsigned long bits =
      slash == std::string_view::npos ? 0 : prefix_bits(entry.substr(slash + 1));
  if (bits > 32) return false;
  auto network = ipv4_of(entry.substr(0, slash));
  if (!network) return false;
  if (bits == 0 || bits == 32) return *network == host;
  const std::uint32_t mask = ~std::uint32_t{0} << (32 - bits);
  return ((host.to_uint() ^ network->to_uint()) & mask) == 0;
}

// An entry against a name: the name itself or a name under it, in any
// ASCII case, one final dot and one leading dot of the entry ignored.
bool matches_name(std::string_view host, std::string_view entry) {
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.size() == host.size()) return text::equals_ignoring_ascii_case(entry, host);
  return entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
         text::equals_ignoring_ascii_case(host.substr(host.size() - entry.size()), entry);
}

// The host of a URL as curl names it when it looks at the exceptions:
// percent-decoding undone, an IPv4 address in its dotted form, an IPv6
// address without brackets or zone. Nothing when curl cannot read the URL.
std::optional<std::string> curl_host(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::string out(host);
  curl_free(host);
  return out;
}

}  // namespace

bool bypasses_proxy(std::string_view host, std::string_view exceptions) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (host.empty() || exceptions.empty()) return false;
  if (exceptions == "*") return true;
  const auto ipv4 = ipv4_of(host);
  if (!ipv4 && host.ends_with('.')) host.remove_suffix(1);
  while (!exceptions.empty()) {
    const auto end = exceptions.find_first_of(", \t");
    const auto entry = exceptions.substr(0, end);
    exceptions = end == std::string_view::npos ? std::string_view() : exceptions.substr(end + 1);
    if (entry.empty()) continue;
    if (ipv4 ? matches_ipv4(*ipv4, entry) : matches_name(host, entry)) return true;
  }
  return false;
}

std::optional<std::string> proxy_for(std::string_view scheme, std::string_view url) {
  auto proxy = platform::proxy_for_scheme(scheme);
  if (!proxy) return std::nullopt;
  auto host = curl_host(url);
  if (host && bypasses_proxy(*host, platform::proxy_exceptions())) return std::nullopt;
  return proxy;
}

HttpResult<ProxyAddress> read_proxy_url(std::string_view url) {
  auto refused = [](std::string why) {
    return std::unexpected(Error(Error::Kind::InvalidRequest, std::move(why)));
  };
  std::string full(url);
  if (full.find("://") == std::string::npos) full = "http://" + full;
  auto parsed = boost::urls::parse_uri(full);
  // The parser's message names no part of the URL, so no password leaks.
  if (!parsed) return refused("invalid proxy URL: " + parsed.error().message());
  const boost::urls::url_view& u = *parsed;
  if (!text::equals_ignoring_ascii_case(u.scheme(), "http"))
    return refused("the proxy URL's scheme is not http");
  if (u.encoded_host().empty()) return refused("the proxy URL has no host");
  ProxyAddress proxy;
  proxy.port = 1080;
  if (u.has_port() && !u.port().empty()) {
    auto port = port_number(u.port());
    if (!port) return refused("invalid port in the proxy URL");
    proxy.port = *port;
  }
  const bool v6 = u.host_type() == boost::urls::host_type::ipv6;
  proxy.host = v6 ? std::string(u.encoded_host_address()) : std::string(u.host());
  if (proxy.host.find('\0') != std::string::npos) return refused("invalid host in the proxy URL");
  proxy.shown = (v6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
  if (u.has_userinfo()) {
    proxy.user = std::string(u.user());
    proxy.password = std::string(u.password());
  }
  return proxy;
}

}  // namespace tessild::http
