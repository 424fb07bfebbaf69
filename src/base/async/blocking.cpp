#include "base/async/blocking.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace tessild::async {

namespace {
std::atomic<unsigned> usable_cpus_seen{0};
}  // namespace

void size_blocking_pool(unsigned usable_cpus) {
  usable_cpus_seen.store(usable_cpus);
}

}  // namespace tessild::async

namespace tessild::async::detail {

boost::asio::thread_pool& blocking_pool() {
  // The work is a few file reads and an archive at a time: two workers, so
  // that one stuck in a system call holds nothing up; more, up to four,
  // where the processors allow.
  static auto* pool = [] {
    unsigned cpus = usable_cpus_seen.load();
    if (cpus == 0) cpus = std::thread::hardware_concurrency();
    return new boost::asio::thread_pool(std::clamp(cpus, 2u, 4u));
  }();
  return *pool;
}

}  // namespace tessild::async::detail
