// What a client is asked to send: the method, the address, the headers and
// the body, with the time limits and redirects of this one exchange.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/async/clock.hpp"
#include "http/headers.hpp"
#include "http/redirect.hpp"

namespace tessild::http {

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Sent in place of `body` when set: a request sent again, as a retry is,
  // shares its body rather than copying it.
  std::shared_ptr<const std::string> shared_body;
  // For the whole exchange: connecting, the answer's head and its body.
  std::optional<async::Clock::duration> time_limit;
  // Until the answer's head has arrived; the body then has no limit but
  // `time_limit`.
  std::optional<async::Clock::duration> head_time_limit;
  // The client's policy when unset.
  std::optional<RedirectPolicy> redirects;

  static Request get(std::string url);
  // A body with its content type.
  static Request post(std::string url, std::string body, std::string content_type);
};

}  // namespace tessild::http
