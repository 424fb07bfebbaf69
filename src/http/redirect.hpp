// Whether a 3xx answer is followed, and where to. A pure decision, so the
// rules are tested without a server.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/error.hpp"

namespace tessild::http {

struct RedirectPolicy {
  // Redirects followed in a row; 0 hands every 3xx answer back as it is.
  int max = 0;

  bool operator==(const RedirectPolicy&) const = default;
};

namespace redirect {

// Hand the answer to the caller.
struct Stop {};

// Send the request again, to `url` with `method`.
struct Hop {
  std::string method;
  std::string url;
  bool drop_body = false;     // 301, 302 and 303 turn a POST into a GET
  bool cross_origin = false;  // secret headers stay behind
};

using Decision = std::variant<Stop, Hop, Error>;

// `followed` counts the redirects already followed for this request.
// Followed are 301, 302, 303, 307 and 308 with a Location, to http or https
// addresses, never from https to http.
Decision decide(const RedirectPolicy& policy, int followed, std::string_view method,
                std::string_view url, int status, std::optional<std::string_view> location);

}  // namespace redirect
}  // namespace tessild::http
