#include "tui/service_request.hpp"

#include <utility>

#include <fmt/format.h>

#include "api/pairing.hpp"
#include "base/async/select.hpp"
#include "base/overloaded.hpp"
#include "http/status.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

namespace {

// A fresh client for each pairing request, so nothing but the pairing's
// own data survives from one poll to the next.
api::PairingClient pairing_client(const ServiceContext& context, std::string base_url) {
  return {std::move(base_url), http::Client(context.pairing_options)};
}

asio::awaitable<ServiceAnswer> send(ServiceContext context, ServiceRequest request) {
  if (auto* start = std::get_if<service_request::PairingStart>(&request)) {
    auto client = pairing_client(context, std::move(start->base_url));
    co_return ServiceAnswer(std::in_place_index<0>, co_await api::start_pairing(client));
  }
  if (auto* poll = std::get_if<service_request::PairingPoll>(&request)) {
    auto client = pairing_client(context, std::move(poll->base_url));
    // Named first: g++ 12 destroys temporaries inside a co_await twice.
    auto polled = api::poll_pairing(client, poll->pairing_id, poll->device_secret);
    co_return ServiceAnswer(std::in_place_index<1>, co_await std::move(polled));
  }
  auto& removal = std::get<service_request::Removal>(request);
  api::ApiClient client{std::move(removal.base_url), std::move(removal.token),
                        context.shared_client};
  co_return ServiceAnswer(std::in_place_index<2>, co_await remove_harness(client));
}

}  // namespace

asio::awaitable<ServiceAnswer> send_service_request(ServiceContext context,
                                                    ServiceRequest request) {
  const ServiceRequestKind kind = kind_of(request);
  async::Clock& clock = *context.clock;
  // Named first: g++ 12 destroys temporaries inside a co_await twice.
  auto sent = send(std::move(context), std::move(request));
  auto cut = async::timeout(clock, kServiceRequestLimit, std::move(sent));
  auto answer = co_await std::move(cut);
  if (!answer) co_return failed_answer(kind, service_request_timed_out(kind));
  co_return std::move(*answer);
}

asio::awaitable<Status> remove_harness(const api::ApiClient& client) {
  auto request = client.request("DELETE", "/harnesses/me");
  // Past the panel's own limit, which cuts first and says so.
  request.time_limit = kServiceRequestLimit + std::chrono::seconds(5);
  auto response = co_await client.http.send(std::move(request));
  if (!response)
    co_return std::unexpected(std::move(
        response.error().report().context("could not reach the service to remove the harness")));
  const int status = response->status();
  if ((status >= 200 && status <= 299) || status == 401 || status == 404) co_return Status{};
  // Escaped and cut: the service's text goes into the status line and the log.
  auto body = co_await response->excerpt();
  co_return failf("the service refused to remove the harness ({}): {}", http::status_text(status),
                  body);
}

}  // namespace tessild::tui
