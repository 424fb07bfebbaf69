// The build of the program that the benchmarks which run it start:
// TESSILD_BENCH_PROGRAM names another one (an earlier build, for the
// figure beside it); unset or empty, the one built here.
#pragma once

#include <cstdlib>

namespace tessild::bench {

inline const char* bench_program() {
  const char* other = std::getenv("TESSILD_BENCH_PROGRAM");
  return other && *other ? other : TESSILD_PROGRAM;
}

}  // namespace tessild::bench
