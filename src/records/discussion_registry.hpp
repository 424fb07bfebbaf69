// Registers the records of a discussion (posted messages with their mentions
// and attachments, channel types, surfaces, anchors, reply targets, threads
// and their messages) with the record tool's registry.
#pragma once

#include "json/registry.hpp"

namespace tessild::records {

// All buffered only: these records arrive inside event payloads.
void register_discussion_types(json::Registry& registry);

}  // namespace tessild::records
