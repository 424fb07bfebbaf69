// A request to the service that runs while the loop turns on: the pairing
// start, a pairing poll or the harness removal. At most one is under way;
// the request itself touches nothing of the App, and its answer is applied
// on the loop's task on the first tick after it came.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "api/pairing.hpp"
#include "base/async/task.hpp"
#include "base/report.hpp"
#include "records/pairing.hpp"

namespace tessild::tui {

struct App;

// A request still unanswered after this is given up: the service was
// reached but did not answer in time.
inline constexpr std::chrono::seconds kServiceRequestLimit{30};

enum class ServiceRequestKind : std::uint8_t { PairingStart, PairingPoll, Removal };

using ServiceAnswer =
    std::variant<Result<records::CreatedPairing>, Result<api::PairingPoll>, Status>;

struct ServiceRequest {
  ServiceRequestKind kind = ServiceRequestKind::PairingStart;
  // Nothing when the limit cut it.
  async::Task<std::optional<ServiceAnswer>> task;
};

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

// Forgets the request under way; its answer will never be applied.
void abandon_service_request(App& app);

// Applies the answer of a request that has ended; nothing otherwise.
boost::asio::awaitable<void> complete_service_request(App& app);

// Waits for the request under way to end, then applies its answer.
boost::asio::awaitable<void> settle_service_request(App& app);

}  // namespace tessild::tui
