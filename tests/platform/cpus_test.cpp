#include "platform/cpus.hpp"

#include <sched.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tessild::platform {
namespace {

// A thread pinned to fewer processors than the machine has counts only
// those, as a process started under taskset does.
TEST(UsableCpuCount, CountsTheProcessorsTheThreadMayRunOn) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  const int mine = CPU_COUNT(&all);
  EXPECT_EQ(usable_cpu_count(), static_cast<unsigned>(mine));

  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
  for (std::size_t n = 1; n <= allowed.size(); ++n) {
    unsigned seen = 0;
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < n; ++i) CPU_SET(allowed[i], &some);
      if (::sched_setaffinity(0, sizeof some, &some) == 0) seen = usable_cpu_count();
    }).join();
    EXPECT_EQ(seen, n);
  }
}

}  // namespace
}  // namespace tessild::platform
