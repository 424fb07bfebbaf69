#include "http/proxy.hpp"

#include <array>
#include <cstddef>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/text.hpp"
#include "platform/network.hpp"

namespace tessild::http {

namespace {

namespace ip = boost::asio::ip;

std::optional<ip::address> address_of(std::string_view text) {
  boost::system::error_code ec;
  auto address = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

// Whether the first `bits` bits of both addresses, of one family, agree.
bool same_prefix(const ip::address& a, const ip::address& b, unsigned long bits) {
  auto bytes = [](const ip::address& x) {
    std::array<unsigned char, 16> out{};
    if (x.is_v4()) {
      auto v4 = x.to_v4().to_bytes();
      std::copy(v4.begin(), v4.end(), out.begin());
    } else {
      out = x.to_v6().to_bytes();
    }
    return out;
  };
  const std::size_t width = a.is_v4() ? 32 : 128;
  if (a.is_v4() != b.is_v4() || bits > width) return false;
  auto x = bytes(a), y = bytes(b);
  for (std::size_t i = 0; i < bits; ++i) {
    const unsigned mask = 0x80u >> (i % 8);
    if ((x[i / 8] & mask) != (y[i / 8] & mask)) return false;
  }
  return true;
}

bool entry_matches(std::string_view host, std::string_view entry) {
  if (entry.starts_with('[') && entry.ends_with(']')) entry = entry.substr(1, entry.size() - 2);
  if (auto address = address_of(host)) {
    auto slash = entry.find('/');
    auto network = address_of(entry.substr(0, slash));
    if (!network) return false;
    if (slash == std::string_view::npos) return *network == *address;
    unsigned long bits = 0;
    auto digits = entry.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + static_cast<unsigned long>(c - '0');
    }
    return same_prefix(*address, *network, bits);
  }
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (host.ends_with('.')) host.remove_suffix(1);
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.empty()) return false;
  if (text::equals_ignoring_ascii_case(host, entry)) return true;
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         text::equals_ignoring_ascii_case(host.substr(host.size() - entry.size()), entry);
}

}  // namespace

bool bypasses_proxy(std::string_view host, std::string_view exceptions) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (text::trim(exceptions) == "*") return true;
  while (!exceptions.empty()) {
    auto end = exceptions.find_first_of(", \t");
    auto entry = exceptions.substr(0, end);
    exceptions = end == std::string_view::npos ? std::string_view() : exceptions.substr(end + 1);
    if (!entry.empty() && entry_matches(host, entry)) return true;
  }
  return false;
}

std::optional<std::string> proxy_for(std::string_view scheme, std::string_view host) {
  auto proxy = platform::proxy_for_scheme(scheme);
  if (!proxy || bypasses_proxy(host, platform::proxy_exceptions())) return std::nullopt;
  return proxy;
}

std::expected<ProxyAddress, std::string> read_proxy_url(std::string_view url) {
  std::string full(url);
  if (full.find("://") == std::string::npos) full = "http://" + full;
  auto parsed = boost::urls::parse_uri(full);
  // The parser's message names no part of the URL, so no password leaks.
  if (!parsed) return std::unexpected("invalid proxy URL: " + parsed.error().message());
  const boost::urls::url_view& u = *parsed;
  if (!text::equals_ignoring_ascii_case(u.scheme(), "http"))
    return std::unexpected(std::string("the proxy URL's scheme is not http"));
  if (u.encoded_host().empty()) return std::unexpected(std::string("the proxy URL has no host"));
  ProxyAddress proxy;
  proxy.port = 1080;
  if (u.has_port() && !u.port().empty()) {
    unsigned long port = 0;
    for (char c : u.port()) {
      port = port * 10 + static_cast<unsigned long>(c - '0');
      if (port > 65535) return std::unexpected(std::string("invalid port in the proxy URL"));
    }
    proxy.port = static_cast<std::uint16_t>(port);
  }
  const bool v6 = u.host_type() == boost::urls::host_type::ipv6;
  proxy.host = v6 ? std::string(u.encoded_host_address()) : std::string(u.host());
  if (proxy.host.find('\0') != std::string::npos)
    return std::unexpected(std::string("invalid host in the proxy URL"));
  proxy.shown = (v6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
  if (u.has_userinfo()) {
    proxy.user = std::string(u.user());
    proxy.password = std::string(u.password());
  }
  return proxy;
}

}  // namespace tessild::http
