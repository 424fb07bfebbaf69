/*
 * Binds each service record type to the name the registry knows it by, choosing for each type how
 * it is read.
 */
#include "records/service_registry.hpp"

#include "records/harness.hpp"
#include "records/harness_lists.hpp"
#include "records/pairing.hpp"

namespace tessild::records {

void register_service_types(json::Registry& registry) {
  registry.add_direct<Harness>("Harness");
  registry.add_direct<HarnessOwner>("HarnessOwner");
  registry.add_direct<HarnessAccess>("HarnessAccess");
  registry.add_direct<HarnessAgent>("HarnessAgent");
  registry.add_direct<HarnessSession>("HarnessSession");
  registry.add_direct<CreatedPairing>("CreatedPairing");
  registry.add_direct<ClaimedPairing>("ClaimedPairing");
  // Uses add, not add_direct: the two request types differ from the answers above in their reader.
  registry.add<PairingStartRequest>("PairingStartRequest");
  registry.add<PairingClaimRequest>("PairingClaimRequest");
}

}  // namespace tessild::records
