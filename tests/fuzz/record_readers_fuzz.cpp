// Fuzz target of the readers: the input picks a registered type and the
// path (direct or buffered) and holds the JSON text (fuzz_input.hpp says
// how). Whatever a reader accepts must be written so that the same reader
// reads it back to the same written form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = tessild::fuzz;
  auto p = fz::pick(fz::registry(), std::string_view(reinterpret_cast<const char*>(data), size));
  if (!p.entry) return 0;
  const auto& run = *p.run;
  auto written = run(p.text);
  if (!written) return 0;
  auto again = run(*written);
  if (!again || *again != *written) {
    std::fprintf(stderr, "%s: %s does not read back (%s)\n", p.entry->name.c_str(),
                 written->c_str(), again ? again->c_str() : again.error().what().c_str());
    std::abort();
  }
  return 0;
}
