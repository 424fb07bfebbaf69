// Which proxy a connection goes through: the proxy variables of the
// environment for its scheme, unless its host is one of the exceptions.
// The one rule for the HTTP requests and the runtime link.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessild::http {

// Whether `host` (a name, or an IP address without brackets) is in the
// exception list, in curl's form: entries separated by commas and white
// space, "*" alone for every host. A name matches itself and every name
// under it, a leading dot ignored, in any ASCII case; an address matches
// itself, and "address/bits" a range of addresses.
bool bypasses_proxy(std::string_view host, std::string_view exceptions);

// The proxy URL for a connection of this scheme ("http" or "https") to
// `host`, as the environment says now; none for a direct connection.
std::optional<std::string> proxy_for(std::string_view scheme, std::string_view host);

// An HTTP proxy as a tunnel reaches it.
struct ProxyAddress {
  std::string host;  // decoded, no brackets
  std::uint16_t port = 0;
  // From the URL's user part, decoded; none without one.
  std::optional<std::string> user;
  std::string password;
  // host:port, brackets around an IPv6 address; never the credentials.
  std::string shown;
  bool operator==(const ProxyAddress&) const = default;
};

// A proxy URL as the variables hold it: "http://[user[:password]@]host[:port]",
// the scheme optional, port 1080 when none is written. Another scheme is
// refused; the error names no part of the URL.
std::expected<ProxyAddress, std::string> read_proxy_url(std::string_view url);

}  // namespace tessild::http
