// The two reads of this harness's own records that the event stream needs:
// the bound agents and the harness record. Both go through one GET that
// sends the token and turns the answer into the program's sentences. They
// log nothing; the caller decides.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.hpp"
#include "base/report.hpp"
#include "records/harness.hpp"

namespace tessild::api::stream {

// The limit of a lookup that brings none of its own: a service that takes
// the request and never answers must not hold the caller for good.
inline constexpr std::chrono::seconds kLookupTimeLimit{30};
// A success body above this is refused; an error body is shown as its
// excerpt.
inline constexpr std::size_t kLookupBodyBytes = std::size_t{8} << 20;

// A response passes through; a send failure becomes `sentence` over it.
Result<http::Response> with_send_context(http::HttpResult<http::Response> sent,
                                         std::string sentence);

// The bound agents' ids (GET /harnesses/me/agents): lower-case hyphenated,
// sorted, each once.
boost::asio::awaitable<Result<std::vector<std::string>>> list_agents(const ApiClient& client);

// The harness record through a prepared GET; the token header is set here.
boost::asio::awaitable<Result<records::Harness>> fetch_harness(http::Request request,
                                                               const ApiClient& client,
                                                               std::string_view action);

// The body of a failed answer as the error sentences show it: its excerpt
// (Response::excerpt), empty when it cannot be read.
boost::asio::awaitable<std::string> error_body_text(http::Response& response);

}  // namespace tessild::api::stream
