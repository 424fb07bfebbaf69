// Registers the service's REST records (the harness record, its bound
// agents and session rows, and the pairing records) with the record tool's
// registry.
#pragma once

#include "json/registry.hpp"

namespace tessild::records {

// The answers direct, as they are read from answer bodies; the request
// bodies, which the daemon only writes, through their derived readers.
void register_service_types(json::Registry& registry);

}  // namespace tessild::records
