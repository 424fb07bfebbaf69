#include "base/async/blocking.hpp"

#include <algorithm>
#include <thread>

namespace tessild::async::detail {

boost::asio::thread_pool& blocking_pool() {
  static auto* pool =
      new boost::asio::thread_pool(std::max<std::size_t>(4, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace tessild::async::detail
