// Registers the identity-bearing records (origins, callers and their
// lineage, routine causes, message parents) with the record tool's registry.
#pragma once

#include "json/registry.hpp"

namespace tessild::records {

// MessageParent and TriggerOrigin with both readers (the service's session
// record reads them straight from text); the others buffered only.
void register_origin_types(json::Registry& registry);

}  // namespace tessild::records
