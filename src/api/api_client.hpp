// The clients of the service's REST endpoints: a base address, the harness
// token where one is needed, and one HTTP client handle. Plain values that
// are never changed; nothing is checked when they are built, so a bad
// address or token shows only when a request is sent.
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "http/client.hpp"
#include "http/url.hpp"

namespace tessild::api {

// The service's header names.
inline constexpr std::string_view kHarnessTokenHeader = "x-tessil-harness-token";
inline constexpr std::string_view kForUserHeader = "x-tessil-harness-for-tessil-user-id";
inline constexpr std::string_view kRuntimeConnectedHeader = "x-tessil-harness-runtime-connected";

// The authenticated client: every request built from it carries the token.
struct ApiClient {
  std::string base_url;
  std::string token;
  http::Client http;

  // On `storage_url`, with a new HTTP client on `clock`.
  static ApiClient from_settings(const config::TessilApi& api, const std::string& token,
                                 async::Clock& clock);
  // On `api_url`, with a new HTTP client on `clock`.
  static ApiClient from_api_settings(const config::TessilApi& api, const std::string& token,
                                     async::Clock& clock);
  // On `storage_url`, sharing the connections of the given HTTP client.
  static ApiClient with_client(const config::TessilApi& api, const std::string& token,
                               const http::Client& client);

  // A request to `base_url` followed by `path`, with the token header.
  http::Request request(std::string method, std::string_view path) const;
};

// The client used while the machine has no token: pairing only.
struct PairingClient {
  std::string base_url;
  http::Client http;

  // On `storage_url`, with a new HTTP client on `clock`.
  static PairingClient from_settings(const config::TessilApi& api, async::Clock& clock);

  // A request to `base_url` followed by `path`, without a token.
  http::Request request(std::string method, std::string_view path) const;
};

}  // namespace tessild::api
