// Fuzz target of the readers: the first byte picks a registered type and
// the path (direct or buffered), the rest is the JSON text. Whatever a
// reader accepts must be written so that the same reader reads it back to
// the same written form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/fixtures.hpp"
#include "json/registry.hpp"
#include "record_tool/modules.hpp"

namespace {

const tessild::json::Registry& registry() {
  static const tessild::json::Registry r = [] {
    namespace fx = tessild::json::fixtures;
    tessild::json::Registry reg;
    tessild::record_tool::register_all(reg);
    reg.add<fx::Task>("fixtures::Task");
    reg.add<fx::Shape>("fixtures::Shape");
    reg.add<fx::Origin>("fixtures::Origin");
    reg.add<fx::Parent>("fixtures::Parent");
    reg.add<fx::Color>("fixtures::Color");
    reg.add<fx::Envelope>("fixtures::Envelope");
    return reg;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& entries = registry().entries();
  const auto& entry = entries[data[0] % entries.size()];
  const auto& run = (data[0] & 0x80) && entry.buffered ? entry.buffered
                    : entry.direct                     ? entry.direct
                                                       : entry.buffered;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto written = run(text);
  if (!written) return 0;
  auto again = run(*written);
  if (!again || *again != *written) {
    std::fprintf(stderr, "%s: %s does not read back (%s)\n", entry.name.c_str(), written->c_str(),
                 again ? again->c_str() : again.error().what().c_str());
    std::abort();
  }
  return 0;
}
