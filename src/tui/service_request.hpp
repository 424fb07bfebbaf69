// Sending the requests to the service (service_answer.hpp): each goes out
// with a time limit and ends in an answer of its kind, failed when it could
// not be sent, was not answered in time or was refused. Nothing here
// touches the App: the loop starts the request and hands its answer to the
// update that asked.
#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.hpp"
#include "base/async/clock.hpp"
#include "base/report.hpp"
#include "http/client.hpp"
#include "tui/service_answer.hpp"

namespace tessild::tui {

// What the requests go out with: the clock of their limit, the dashboard's
// client, whose connections the removal shares, and the settings of the
// fresh client each pairing request gets.
struct ServiceContext {
  async::ClockRef clock;
  http::Client shared_client;
  http::ClientOptions pairing_options;
};

// Sends the request and gives its answer, cut after kServiceRequestLimit.
boost::asio::awaitable<ServiceAnswer> send_service_request(ServiceContext context,
                                                           ServiceRequest request);

// DELETE /harnesses/me as the harness. 2xx, 401 and 404 all mean the
// service no longer knows this harness.
boost::asio::awaitable<Status> remove_harness(const api::ApiClient& client);

}  // namespace tessild::tui
