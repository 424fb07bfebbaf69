// The records of pairing a machine: the two request bodies and the two
// answers. The device secret and the token are credentials: nothing here
// shows them, and callers keep them out of logs and messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "json/uuid.hpp"
#include "records/harness.hpp"

namespace tessild::records {

// The body of POST /harness-pairings.
struct PairingStartRequest {
  std::string name;  // the host name, or "tessild"
  std::string host;  // "{host name} / {system}"

  friend bool operator==(const PairingStartRequest&, const PairingStartRequest&) = default;
};

constexpr auto json_description(std::type_identity<PairingStartRequest>) {
  using P = PairingStartRequest;
  return json::record<P>("PairingStartRequest", json::required("name", &P::name),
                         json::required("host", &P::host));
}

// The body of every claim.
struct PairingClaimRequest {
  std::string device_secret;

  friend bool operator==(const PairingClaimRequest&, const PairingClaimRequest&) = default;
};

constexpr auto json_description(std::type_identity<PairingClaimRequest>) {
  return json::record<PairingClaimRequest>(
      "PairingClaimRequest", json::required("device_secret", &PairingClaimRequest::device_secret));
}

// The answer to a start.
struct CreatedPairing {
  json::Uuid pairing_id;
  std::string code;           // shown to the operator
  std::string device_secret;  // sent back with each claim, never shown
  json::Timestamp expires_at;
  std::uint64_t poll_interval_seconds = 0;

  friend bool operator==(const CreatedPairing&, const CreatedPairing&) = default;
};

constexpr auto json_description(std::type_identity<CreatedPairing>) {
  using C = CreatedPairing;
  return json::record<C>("CreatedPairing", json::required("pairing_id", &C::pairing_id),
                         json::required("code", &C::code),
                         json::required("device_secret", &C::device_secret),
                         json::required("expires_at", &C::expires_at),
                         json::required("poll_interval_seconds", &C::poll_interval_seconds));
}

// The answer to a claim once the operator has approved.
struct ClaimedPairing {
  Harness harness;
  std::string token;

  friend bool operator==(const ClaimedPairing&, const ClaimedPairing&) = default;
};

constexpr auto json_description(std::type_identity<ClaimedPairing>) {
  return json::record<ClaimedPairing>("ClaimedPairing",
                                      json::required("harness", &ClaimedPairing::harness),
                                      json::required("token", &ClaimedPairing::token));
}

std::string write_pairing_start_request(const PairingStartRequest& request);
std::string write_pairing_claim_request(const PairingClaimRequest& request);
// Each a whole answer body; only white space may follow the value.
json::Read<CreatedPairing> read_created_pairing(std::string_view text);
json::Read<ClaimedPairing> read_claimed_pairing(std::string_view text);

}  // namespace tessild::records
