// Hints to the system about how memory will be used.
#pragma once

#include <cstddef>

namespace tessild::platform {

// Asks for the whole pages inside [data, data + size) to be backed by huge
// pages where the system offers them, so that filling a buffer of many
// megabytes takes a few page faults rather than thousands. Only a hint:
// nothing changes where the system declines.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace tessild::platform
