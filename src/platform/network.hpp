// Where outgoing HTTP requests find their proxy and their trusted roots.
// The Linux form: the standard proxy variables and the system CA bundle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessild::platform {

// The proxy for a request of this scheme ("http" or "https"), from the
// environment as it is now: the lower-case variable before the upper-case
// one (http_proxy, https_proxy), then all_proxy. Nothing for a direct
// connection, also when the value is empty.
std::optional<std::string> proxy_for_scheme(std::string_view scheme);

// The hosts that bypass the proxy (no_proxy, else NO_PROXY), in curl's
// list form; empty when neither is set.
std::string proxy_exceptions();

// The system's bundle of trusted root certificates (PEM), when one exists.
std::optional<std::string> system_ca_bundle();
// The directory of hashed root certificates beside it, when one exists.
std::optional<std::string> system_ca_directory();

// Whether a socket has something to read right now (bytes, its end or an
// error), without waiting: a reactor that reports only new arrivals cannot
// tell a reader that stopped short.
bool socket_readable_now(int fd);

}  // namespace tessild::platform
