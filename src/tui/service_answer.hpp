// The requests to the service that run while the loop turns on (the
// pairing start, a pairing poll, the harness removal), as plain data: what
// to send and to whom. At most one is under way, and until it has been
// answered no key acts, since its answer changes what the keys act on.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "api/pairing.hpp"
#include "base/report.hpp"
#include "json/uuid.hpp"
#include "records/pairing.hpp"

namespace tessild::tui {

// A request still unanswered after this is given up: the service was
// reached but did not answer in time.
inline constexpr std::chrono::seconds kServiceRequestLimit{30};

enum class ServiceRequestKind : std::uint8_t { PairingStart, PairingPoll, Removal };

namespace service_request {
// POST /harness-pairings on the storage address.
struct PairingStart {
  std::string base_url;
  bool operator==(const PairingStart&) const = default;
};
// The claim of a started pairing.
struct PairingPoll {
  std::string base_url;
  json::Uuid pairing_id;
  std::string device_secret;
  bool operator==(const PairingPoll&) const = default;
};
// DELETE /harnesses/me as the harness whose token this is.
struct Removal {
  std::string base_url;
  std::string token;
  bool operator==(const Removal&) const = default;
};
}  // namespace service_request

using ServiceRequest = std::variant<service_request::PairingStart, service_request::PairingPoll,
                                    service_request::Removal>;

inline ServiceRequestKind kind_of(const ServiceRequest& request) {
  return static_cast<ServiceRequestKind>(request.index());
}

using ServiceAnswer =
    std::variant<Result<records::CreatedPairing>, Result<api::PairingPoll>, Status>;

// The status line while the request is under way.
std::string_view service_request_under_way(ServiceRequestKind kind);

// The status line for a q, Esc or Ctrl+C that waits for the request's end.
std::string_view service_request_finishing(ServiceRequestKind kind);

// The report of a request that the limit cut.
Report service_request_timed_out(ServiceRequestKind kind);

// The answer of a request of this kind that failed with `report`.
ServiceAnswer failed_answer(ServiceRequestKind kind, Report report);

}  // namespace tessild::tui
