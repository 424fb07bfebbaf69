/*
 * Builds GET and POST requests from strings moved into place, leaving time limits and the redirect
 * policy unset.
 */
#include "http/request.hpp"

#include <utility>

namespace tessild::http {

Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Request Request::post(std::string url, std::string body, std::string content_type) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers.add("content-type", std::move(content_type));
  return r;
}

}  // namespace tessild::http
