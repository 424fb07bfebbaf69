/*
 * Converts between the pairing records and whole JSON texts: requests are written out, answers are
 * parsed. Each function names its record type, and that type's json_description decides the keys.
 */
#include "records/pairing.hpp"

namespace tessild::records {

std::string write_pairing_start_request(const PairingStartRequest& request) {
  return json::to_text(request);
}

std::string write_pairing_claim_request(const PairingClaimRequest& request) {
  return json::to_text(request);
}

json::Read<CreatedPairing> read_created_pairing(std::string_view text) {
  return json::from_text<CreatedPairing>(text);
}

json::Read<ClaimedPairing> read_claimed_pairing(std::string_view text) {
  return json::from_text<ClaimedPairing>(text);
}

}  // namespace tessild::records
