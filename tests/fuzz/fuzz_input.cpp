/*
 * Builds the type table once, then resolves an input to a registry entry, the run function to call
 * and the JSON text left over. The result points into the registry and views the input, so both
 * must outlive it.
 */
#include "fuzz/fuzz_input.hpp"

#include "json/fixtures.hpp"
#include "record_tool/registry.hpp"

namespace tessild::fuzz {

const record_tool::Registry& registry() {
  static const record_tool::Registry r = [] {
    namespace fx = json::fixtures;
    record_tool::Registry reg;
    record_tool::register_all(reg);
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

namespace {

// The path asked for, or the one the type has.
const record_tool::Registry::Run* path(const record_tool::Registry::Entry& e, bool buffered) {
  // A buffered request for a type without that path falls through to the direct one.
  if (buffered && e.buffered) return &e.buffered;
  return e.direct ? &e.direct : &e.buffered;
}

}  // namespace

Pick pick(const record_tool::Registry& registry, std::string_view input) {
  if (input.empty()) return {nullptr, nullptr, {}};
  if (auto eol = input.find('\n'); eol != std::string_view::npos) {
    std::string_view line = input.substr(0, eol);
    constexpr std::string_view flag = "--buffered ";
    const bool buffered = line.starts_with(flag);
    if (buffered) line.remove_prefix(flag.size());
    // A line that names no type falls through to the byte rule, which drops only the first byte.
    if (const auto* e = registry.find(line)) return {e, path(*e, buffered), input.substr(eol + 1)};
  }
  const auto first = static_cast<unsigned char>(input[0]);
  const auto& entries = registry.entries();
  // With 10 entries, 0x83 (131) picks entry 1 and asks for the buffered path.
  const auto& e = entries[first % entries.size()];
  return {&e, path(e, (first & 0x80) != 0), input.substr(1)};
}

}  // namespace tessild::fuzz
