// Registers the snapshot records (people, tasks, projects, calls, e-mails,
// documents, GitHub deliveries and watches) with the record tool's registry.
#pragma once

#include "json/registry.hpp"

namespace tessild::records {

// All buffered only: these records arrive inside event payloads.
void register_snapshot_types(json::Registry& registry);

}  // namespace tessild::records
