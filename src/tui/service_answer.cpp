/*
 * Gives each kind of service request its failed answer, its status lines and its timeout report.
 * The order of ServiceRequestKind must match the alternatives of ServiceRequest and ServiceAnswer
 * and the rows of kKindTexts, because kinds and indexes are converted into each other without a
 * check.
 */
#include "tui/service_answer.hpp"

#include <cstddef>
#include <utility>

#include <fmt/format.h>

namespace tessild::tui {

// The index names the alternative explicitly: a poll that timed out becomes alternative 1 holding
// the report, so its reader finds the failure where the poll's result would be.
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

namespace {

// The status lines of each kind, in the order of ServiceRequestKind.
struct KindTexts {
  std::string_view under_way;
  std::string_view finishing;
};
// Indexed by the kind's number, so PairingPoll, which is 1, takes the second row. The views point
// at literals and stay valid after the call.
constexpr KindTexts kKindTexts[] = {
    {"asking the service for a pairing code...", "finishing the pairing start with the service..."},
    {"asking the service whether the code was approved...",
     "finishing the claim with the service..."},
    {"asking the service to remove this harness...", "finishing the removal with the service..."},
};

}  // namespace

std::string_view service_request_under_way(ServiceRequestKind kind) {
  return kKindTexts[static_cast<std::size_t>(kind)].under_way;
}

std::string_view service_request_finishing(ServiceRequestKind kind) {
  return kKindTexts[static_cast<std::size_t>(kind)].finishing;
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

}  // namespace tessild::tui
