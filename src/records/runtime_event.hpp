// The event names of the runtime link: three that the daemon and the
// service know, and any other name kept as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/codec.hpp"

namespace tessild::records {

class RuntimeEvent {
 public:
  enum class Kind : std::uint8_t { AcpReady, Disconnected, ReloadRequired, Other };

  static RuntimeEvent acp_ready() { return RuntimeEvent(Kind::AcpReady, {}); }
  static RuntimeEvent disconnected() { return RuntimeEvent(Kind::Disconnected, {}); }
  static RuntimeEvent reload_required() { return RuntimeEvent(Kind::ReloadRequired, {}); }
  // Any name, kept as it is, a known one included.
  static RuntimeEvent other(std::string name) { return RuntimeEvent(Kind::Other, std::move(name)); }
  // The three names, compared exactly, give their kinds; any other text,
  // the empty one included, is kept.
  static RuntimeEvent from_name(std::string name);

  Kind kind() const { return kind_; }
  // "acp_ready", "disconnected", "reload_required", or the kept text.
  std::string_view name() const;

  friend bool operator==(const RuntimeEvent&, const RuntimeEvent&) = default;

 private:
  RuntimeEvent(Kind kind, std::string other) : kind_(kind), other_(std::move(other)) {}

  Kind kind_;
  std::string other_;
};

}  // namespace tessild::records

namespace tessild::json {

// A JSON string; any other JSON type is refused as the wrong type.
template <>
struct Codec<records::RuntimeEvent> {
  static Read<records::RuntimeEvent> read(Reader& r) {
    auto name = Codec<std::string>::read(r);
    if (!name) return failure(std::move(name.error()));
    return records::RuntimeEvent::from_name(std::move(*name));
  }
  static Read<records::RuntimeEvent> read(Value&& v) {
    auto name = Codec<std::string>::read(std::move(v));
    if (!name) return failure(std::move(name.error()));
    return records::RuntimeEvent::from_name(std::move(*name));
  }
  static void write(Writer& w, const records::RuntimeEvent& e) { w.string(e.name()); }
};

}  // namespace tessild::json
