#include "base/random.hpp"

#include <random>

namespace tessild {

std::size_t random_below(std::size_t n) {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
}

}  // namespace tessild
