// Fuzz target of the runtime message reader: one frame's text, as the
// gateway sends it. What it reads must be written so that it reads back to
// the same written form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "record_tool/registry.hpp"
#include "runtime/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tessild::record_tool::Registry registry = [] {
    tessild::record_tool::Registry r;
    tessild::record_tool::register_runtime_message_types(r);
    return r;
  }();
  static const auto& run = registry.find("ToRuntimeMessage")->direct;
  auto written = run(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!written) return 0;
  auto again = run(*written);
  if (!again || *again != *written) {
    std::fprintf(stderr, "%s does not read back (%s)\n", written->c_str(),
                 again ? again->c_str() : again.error().what().c_str());
    std::abort();
  }
  return 0;
}
