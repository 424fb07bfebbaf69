// Registers the records of self-update with the record tool's registry.
#pragma once

#include "json/registry.hpp"

namespace tessild::update {

// Release and ReleaseAsset as the release source reads them (straight from
// text), and UpdateLogEvent, whose reader reads a line of the update log.
void register_update_types(json::Registry& registry);

}  // namespace tessild::update
