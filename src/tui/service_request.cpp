#include "tui/service_request.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/async/select.hpp"
#include "tui/effect.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

namespace {

asio::awaitable<std::optional<ServiceAnswer>> limited(async::Clock& clock,
                                                      asio::awaitable<ServiceAnswer> request) {
  // Named first: g++ 12 destroys temporaries inside a co_await twice.
  auto cut = async::timeout(clock, kServiceRequestLimit, std::move(request));
  co_return co_await std::move(cut);
}

ServiceAnswer failed_answer(ServiceRequestKind kind, Report report) {
  switch (kind) {
    case ServiceRequestKind::PairingStart:
      return ServiceAnswer(std::in_place_index<0>, std::unexpected(std::move(report)));
    case ServiceRequestKind::PairingPoll:
      return ServiceAnswer(std::in_place_index<1>, std::unexpected(std::move(report)));
    case ServiceRequestKind::Removal:
      break;
  }
  return ServiceAnswer(std::in_place_index<2>, std::unexpected(std::move(report)));
}

}  // namespace

std::string_view service_request_under_way(ServiceRequestKind kind) {
  switch (kind) {
    case ServiceRequestKind::PairingStart:
      return "asking the service for a pairing code...";
    case ServiceRequestKind::PairingPoll:
      return "asking the service whether the code was approved...";
    case ServiceRequestKind::Removal:
      break;
  }
  return "asking the service to remove this harness...";
}

Report service_request_timed_out(ServiceRequestKind kind) {
  const auto limit = kServiceRequestLimit.count();
  switch (kind) {
    case ServiceRequestKind::PairingStart:
    case ServiceRequestKind::PairingPoll:
      return Report(fmt::format("the service did not answer within {} s", limit));
    case ServiceRequestKind::Removal:
      break;
  }
  return Report(fmt::format("the service did not answer the removal within {} s", limit));
}

bool begin_service_request(App& app, ServiceRequestKind kind,
                           asio::awaitable<ServiceAnswer> request) {
  if (app.service_request_pending()) return false;
  app.request_started(ServiceRequest{
      kind, async::spawn(app.env.executor, limited(app.clock(), std::move(request)))});
  return true;
}

void App::request_started(ServiceRequest started) {
  const ServiceRequestKind kind = started.kind;
  request_.emplace(std::move(started));
  // A poll comes every second or so; the popup's spinner shows it.
  if (kind != ServiceRequestKind::PairingPoll)
    set_status(std::string(service_request_under_way(kind)));
}

bool service_request_pending(const App& app) {
  return app.service_request_pending();
}

std::optional<ServiceRequest> App::take_finished_request() {
  if (!request_ || !request_->task.is_finished()) return std::nullopt;
  // A pairing code shows in its popup only over the tabs; it waits while
  // another dialog is open.
  if (request_->kind == ServiceRequestKind::PairingStart &&
      !std::holds_alternative<app_mode::Idle>(mode))
    return std::nullopt;
  return std::exchange(request_, std::nullopt);
}

asio::awaitable<void> App::until_request_ended() {
  if (request_) co_await request_->task.ready();
}

asio::awaitable<std::optional<ServiceReply>> take_service_answer(App& app) {
  auto done = app.take_finished_request();
  if (!done) co_return std::nullopt;
  const ServiceRequestKind kind = done->kind;
  auto joined = co_await done->task.join();
  ServiceAnswer answer =
      !joined ? failed_answer(
                    kind, Report(fmt::format("the request was lost: {}", joined.error().what())))
      : !*joined ? failed_answer(kind, service_request_timed_out(kind))
                 : std::move(**joined);
  co_return ServiceReply{kind, std::move(answer)};
}

Effects App::request_finished(ServiceRequestKind kind, ServiceAnswer answer) {
  switch (kind) {
    case ServiceRequestKind::PairingStart:
      pairing_started(std::get<Result<records::CreatedPairing>>(std::move(answer)));
      break;
    case ServiceRequestKind::PairingPoll:
      return pairing_polled(std::get<Result<api::PairingPoll>>(std::move(answer)));
    case ServiceRequestKind::Removal:
      return harness_removed(std::get<Status>(std::move(answer)));
  }
  return {};
}

}  // namespace tessild::tui
