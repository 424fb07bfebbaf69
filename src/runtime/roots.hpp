// The root certificates the runtime link trusts, built into the program,
// and the TLS client settings that use them. The system's store and the
// SSL_CERT_FILE and SSL_CERT_DIR variables play no part.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/ssl/context.hpp>

struct x509_st;

namespace tessild::runtime {

// Parsed once per process, in the bundle's file order.
std::span<x509_st* const> builtin_roots();

// The client context for the link: TLS 1.2 at least, peers verified against
// the built-in roots (and `extra_root_pem`, a test seam), no client
// certificate. One context per distinct root set, made once and shared.
// Throws std::runtime_error when the extra root does not read.
std::shared_ptr<boost::asio::ssl::context> link_tls_context(
    const std::optional<std::string>& extra_root_pem);

}  // namespace tessild::runtime
