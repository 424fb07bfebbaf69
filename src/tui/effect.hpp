// What an update of the panel's state asks the event loop to do: the work
// that waits or starts something that runs on (a request, a refresh, a
// copy, an installation, the serving core). The loop runs the effects in
// order and feeds what they end with back into the updates.
#pragma once

#include <concepts>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent/presets.hpp"
#include "tui/service_answer.hpp"

namespace tessild::tui {

namespace effect {
// Sends the request to the service, cut after kServiceRequestLimit; its
// answer comes back on a tick, and the keys wait for it. Ignored while
// another request is under way.
struct SendRequest {
  ServiceRequest request;
};
// Starts a dashboard refresh unless one is under way.
struct RefreshDashboard {};
// Starts putting the text on the clipboard, for the pairing popup.
struct CopyToClipboard {
  std::string text;
};
// Starts a new serving core for the configuration just saved, then
// reports it.
struct ApplyConfig {};
// Starts serving when paired, at start-up; nothing is reported.
struct StartServing {};
// Starts serving with the credentials just claimed, then reports it.
struct ServePairing {};
// Stops the serving core, then takes the removed harness off locally.
struct StopForRemoval {};
// Stops the serving core for good: another process holds the lock.
struct StopServing {};
// Starts the installation of the agent's npm adapter.
struct InstallAdapter {
  agent::DetectedAgent agent;
};
}  // namespace effect

using Effect = std::variant<effect::SendRequest, effect::RefreshDashboard, effect::CopyToClipboard,
                            effect::ApplyConfig, effect::StartServing, effect::ServePairing,
                            effect::StopForRemoval, effect::StopServing, effect::InstallAdapter>;

// The effects of one update, in the order they are to run.
class Effects {
 public:
  Effects() = default;
  // Implicit, so that an update returns its one effect as it is.
  template <class E>
  requires std::constructible_from<Effect, E&&> Effects(E&& effect) {
    list_.emplace_back(std::forward<E>(effect));
  }

  // Runs after the ones already here.
  template <class E>
  requires std::constructible_from<Effect, E&&>
  void push_back(E&& effect) { list_.emplace_back(std::forward<E>(effect)); }

  auto begin() { return list_.begin(); }
  auto end() { return list_.end(); }

 private:
  std::vector<Effect> list_;
};

}  // namespace tessild::tui
