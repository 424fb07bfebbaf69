/*
 * Enters three record types under their names, the release records through add_direct and the log
 * event through plain add.
 */
#include "update/update_registry.hpp"

#include "update/release_source.hpp"
#include "update/update_log.hpp"

namespace tessild::update {

void register_update_types(json::Registry& registry) {
  registry.add_direct<Release>("Release");
  registry.add_direct<ReleaseAsset>("ReleaseAsset");
  registry.add<UpdateLogEvent>("UpdateLogEvent");
}

}  // namespace tessild::update
