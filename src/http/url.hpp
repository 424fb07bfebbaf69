// Request addresses: which ones a request may go to, and how error texts
// show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/error.hpp"

namespace tessild::http {

// The address without its user information ("user:password@"), so that
// error texts and logs never carry a password. An address that does not
// parse loses everything up to the last "@" of what looks like its
// authority.
std::string display_url(std::string_view url);

// The address with every trailing "/" removed and nothing else changed;
// "///" gives the empty text.
std::string trim_base_url(std::string_view url);

struct Origin {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case
  std::uint16_t port = 0;

  bool operator==(const Origin&) const = default;
};

// A URL's port digits as a number; none past 65535. Whether 0 will do is
// the caller's rule.
std::optional<std::uint16_t> port_number(std::string_view digits);

// The origin of an absolute http or https address with a host; the error,
// an InvalidRequest, says what is wrong with any other ("it names no
// host"), for the caller's sentence.
HttpResult<Origin> request_origin(std::string_view url);

}  // namespace tessild::http
