// Certificates made on the spot for TLS tests: a CA and server
// certificates it signs, as PEM text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessild::test_support {

struct Pem {
  std::string cert;
  std::string key;
};

// A self-signed CA with a fresh P-256 key.
Pem make_test_ca(std::string_view common_name);

// A server certificate signed by the CA, valid for these DNS names and IP
// addresses; an expired one ended a day ago.
Pem make_server_cert(const Pem& ca, const std::vector<std::string>& dns_names,
                     const std::vector<std::string>& ip_addresses, bool expired = false);

}  // namespace tessild::test_support
