// Request addresses: which ones a request may go to, and how error texts
// show them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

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

// The origin of an absolute http or https address with a host; the error
// says what is wrong with any other.
std::expected<Origin, std::string> request_origin(std::string_view url);

}  // namespace tessild::http
