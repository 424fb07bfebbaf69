// Running the requests to the service (the pairing start, a pairing poll,
// the harness removal) while the loop turns on: each is started with a time
// limit and its answer taken once it has ended, for the loop to hand to the
// update that asked.
#pragma once

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/report.hpp"
#include "tui/app.hpp"

namespace tessild::tui {

// The status line while the request is under way.
std::string_view service_request_under_way(ServiceRequestKind kind);

// The report of a request that the limit cut.
Report service_request_timed_out(ServiceRequestKind kind);

// Starts `request` on the App's executor, cut after kServiceRequestLimit on
// the App's clock, and shows that it is under way. Ignored (false) while
// another request is under way.
bool begin_service_request(App& app, ServiceRequestKind kind,
                           boost::asio::awaitable<ServiceAnswer> request);

bool service_request_pending(const App& app);

struct ServiceReply {
  ServiceRequestKind kind;
  ServiceAnswer answer;
};

// The answer of a request that has ended, the request forgotten; nothing
// otherwise. A pairing code shows in its popup only over the tabs, so the
// start's answer waits while another dialog is open.
boost::asio::awaitable<std::optional<ServiceReply>> take_service_answer(App& app);

}  // namespace tessild::tui
