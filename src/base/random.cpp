#include "base/random.hpp"

#include <random>

namespace tessild {

namespace {

std::minstd_rand& engine() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return engine;
}

}  // namespace

std::size_t random_below(std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine());
}

bool random_coin() {
  // The engine gives each of 1 .. 2^31 - 2 once a period: as many odd as
  // even.
  return (engine()() & 1) != 0;
}

}  // namespace tessild
