// Which proxy a connection goes through: the proxy variables of the
// environment for its scheme, unless its host is one of the exceptions.
// The one rule for the HTTP requests and the runtime link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/error.hpp"

namespace tessild::http {

// Whether `host` (a name, or an IP address; brackets are ignored) is in
// the exception list, by the rule libcurl 7.88 applies to a list it reads
// itself: entries separated by commas and white space, "*"
// as the whole list for every host. A name matches itself and every name
// under it, in any ASCII case, one leading and one final dot ignored. An
// IPv4 address matches itself and "network/bits"; an IPv6 address is
// compared as text, so only its own spelling matches it, never a range.
bool bypasses_proxy(std::string_view host, std::string_view exceptions);

// The proxy URL for a connection of this scheme ("http" or "https") to
// the host of `url`, as the environment says now; none for a direct
// connection. The host is read as curl reads it, so that the requests and
// the runtime link agree on which hosts are exceptions.
std::optional<std::string> proxy_for(std::string_view scheme, std::string_view url);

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
// refused; the error, an InvalidRequest, names no part of the URL.
HttpResult<ProxyAddress> read_proxy_url(std::string_view url);

}  // namespace tessild::http
