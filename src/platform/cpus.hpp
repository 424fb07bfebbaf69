// The processors this process may run on, for sizing its threads.
#pragma once

namespace tessild::platform {

// How many processors the calling thread may be scheduled on: its affinity
// mask, as taskset or a container's cpuset leaves it, not the machine's
// count. At least 1; the machine's count when the mask cannot be read.
unsigned usable_cpu_count();

}  // namespace tessild::platform
