/*
 * Maps event names to kinds and back through one shared set of constants, so a name that is read
 * is written back unchanged.
 */
#include "records/runtime_event.hpp"

namespace tessild::records {

namespace {

constexpr std::string_view kAcpReady = "acp_ready";
constexpr std::string_view kDisconnected = "disconnected";
constexpr std::string_view kReloadRequired = "reload_required";

}  // namespace

RuntimeEvent RuntimeEvent::from_name(std::string name) {
  if (name == kAcpReady) return acp_ready();
  if (name == kDisconnected) return disconnected();
  if (name == kReloadRequired) return reload_required();
  // Moves the text only after all three comparisons have read it.
  return other(std::move(name));
}

std::string_view RuntimeEvent::name() const {
  switch (kind_) {
    case Kind::AcpReady:
      return kAcpReady;
    case Kind::Disconnected:
      return kDisconnected;
    case Kind::ReloadRequired:
      return kReloadRequired;
    case Kind::Other:
      break;
  }
  // Views this object's own string, so it must not outlive the event.
  return other_;
}

}  // namespace tessild::records
