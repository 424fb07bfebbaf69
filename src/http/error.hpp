// The error of the HTTP facility: why a request could not be built or
// sent, why no answer came, or why its body could not be read whole. The
// text names the address without its user information and never a header
// value.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/report.hpp"

namespace tessild::http {

class Error {
 public:
  enum class Kind : std::uint8_t {
    InvalidRequest,  // refused before anything was sent
    Connect,         // no connection to the server or the proxy
    Tls,             // the handshake or the certificate check failed
    TimedOut,        // the request's time limit ran out
    Transfer,        // the exchange broke off or the answer is malformed
    Decode,          // the content encoding could not be undone
    Redirect,        // a redirect that is not followed
    TooLarge,        // the body is larger than the caller takes
  };

  Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const { return kind_; }
  const std::string& what() const { return message_; }

  static constexpr std::string_view type_name = "tessild::http::Error";
  Report report() const { return Report(message_, std::string(type_name)); }

  bool operator==(const Error&) const = default;

 private:
  Kind kind_;
  std::string message_;
};

template <class T>
using HttpResult = std::expected<T, Error>;

}  // namespace tessild::http
