/*
 * Builds the service's clients from the configuration and makes their requests. Each factory picks
 * one configured address, passes it through http::trim_base_url and joins it with a new or a given
 * HTTP client. The request methods then only put the address and a path together, and ApiClient
 * adds its token.
 */
#include "api/api_client.hpp"

namespace tessild::api {

ApiClient ApiClient::from_settings(const config::TessilApi& api, const std::string& token,
                                   async::Clock& clock) {
  return {http::trim_base_url(api.storage_url), token, http::Client({.clock = clock})};
}

ApiClient ApiClient::from_api_settings(const config::TessilApi& api, const std::string& token,
                                       async::Clock& clock) {
  return {http::trim_base_url(api.api_url), token, http::Client({.clock = clock})};
}

ApiClient ApiClient::with_client(const config::TessilApi& api, const std::string& token,
                                 const http::Client& client) {
  return {http::trim_base_url(api.storage_url), token, client};
}

http::Request ApiClient::request(std::string method, std::string_view path) const {
  http::Request r;
  r.method = std::move(method);
  // No separator is put in between, so the path must bring its own leading slash, as
  // "/agent-sessions" does.
  r.url = base_url + std::string(path);
  r.headers.add_secret(std::string(kHarnessTokenHeader), token);
  return r;
}

PairingClient PairingClient::from_settings(const config::TessilApi& api, async::Clock& clock) {
  return {http::trim_base_url(api.storage_url), http::Client({.clock = clock})};
}

http::Request PairingClient::request(std::string method, std::string_view path) const {
  http::Request r;
  r.method = std::move(method);
  r.url = base_url + std::string(path);
  return r;
}

}  // namespace tessild::api
