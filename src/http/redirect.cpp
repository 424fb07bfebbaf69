/*
 * Decides from one answer whether to stop, fail or send the request again. The location is
 * resolved against the current URL, its origin is checked, and only then is the next hop built.
 * Nothing is kept between calls, so the caller counts the redirects followed.
 */
#include "http/redirect.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <fmt/format.h>

#include "http/url.hpp"

namespace tessild::http::redirect {

Decision decide(const RedirectPolicy& policy, int followed, std::string_view method,
                std::string_view url, int status, std::optional<std::string_view> location) {
  bool redirect_status =
      status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  // Tested before the limit, so a final answer after the last allowed redirect is still handed
  // back.
  if (policy.max <= 0 || !redirect_status || !location) return Stop{};
  if (followed >= policy.max)
    return Error(Error::Kind::Redirect, fmt::format("too many redirects (more than {}) from {}",
                                                    policy.max, display_url(url)));

  auto bad_location = [&](std::string_view why) {
    return Error(Error::Kind::Redirect,
                 fmt::format("the redirect from {} cannot be followed: {}", display_url(url), why));
  };
  auto base = boost::urls::parse_uri(url);
  auto ref = boost::urls::parse_uri_reference(*location);
  if (!base || !ref) return bad_location("its location is not a valid address");
  boost::urls::url next(*base);
  if (!next.resolve(*ref)) return bad_location("its location is not a valid address");
  next.remove_fragment();

  auto from = request_origin(url);
  auto to = request_origin(next.buffer());
  if (!to) return bad_location(to.error().what());
  if (from && from->scheme == "https" && to->scheme == "http")
    return bad_location("it leads from https to http");

  Hop hop;
  hop.url = std::string(next.buffer());
  hop.method = std::string(method);
  // A 303 turns a PUT or DELETE into GET too, while 301 and 302 change only POST; 307 and 308 keep
  // method and body.
  if ((status == 303 && method != "HEAD") ||
      ((status == 301 || status == 302) && method == "POST")) {
    hop.method = "GET";
    hop.drop_body = true;
  }
  // An origin that cannot be read counts as different, which keeps secret headers back.
  hop.cross_origin = !from || *from != *to;
  return hop;
}

}  // namespace tessild::http::redirect
