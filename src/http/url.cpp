/*
 * Cuts user information out of URL text for display, and reduces a URL to scheme, host and port.
 * display_url gives a text even for input that does not parse, while request_origin stops at the
 * first check that fails and leaves the port's range to port_number. No state is shared.
 */
#include "http/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/text.hpp"

namespace tessild::http {

std::string display_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (parsed && parsed->has_authority()) {
    boost::urls::url u(*parsed);
    u.remove_userinfo();
    return std::string(u.buffer());
  }
  if (parsed) return std::string(text);
  std::string out(text);
  auto start = out.find("//");
  if (start == std::string::npos) return out;
  start += 2;
  auto end = out.find_first_of("/?#", start);
  auto at = out.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
  if (at != std::string::npos && at >= start) out.erase(start, at + 1 - start);
  return out;
}

HttpResult<Origin> request_origin(std::string_view text) {
  auto refused = [](const char* why) {
    return std::unexpected(Error(Error::Kind::InvalidRequest, why));
  };
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return refused("it is not an absolute URL");
  Origin origin;
  switch (parsed->scheme_id()) {
    case boost::urls::scheme::http:
      origin.scheme = "http";
      origin.port = 80;
      break;
    case boost::urls::scheme::https:
      origin.scheme = "https";
      origin.port = 443;
      break;
    default:
      return refused("only http and https addresses are supported");
  }
  if (!parsed->has_authority() || parsed->encoded_host().empty())
    return refused("it names no host");
  origin.host = text::ascii_lowered(parsed->encoded_host());
  if (parsed->has_port() && !parsed->port().empty()) {
    auto number = port_number(parsed->port());
    if (!number || *number == 0) return refused("its port is not valid");
    origin.port = *number;
  }
  return origin;
}

std::optional<std::uint16_t> port_number(std::string_view digits) {
  unsigned long number = 0;
  for (char c : digits) {
    number = number * 10 + static_cast<unsigned long>(c - '0');
    // Checked at each digit, so a long text cannot overflow: "65536" goes from 6553 to 65536 and
    // stops. Callers pass digits only; empty text gives 0.
    if (number > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(number);
}

std::string trim_base_url(std::string_view url) {
  // A '/' byte never stands inside a multi-byte UTF-8 character, so
  // trimming bytes keeps the last character whole.
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

}  // namespace tessild::http
