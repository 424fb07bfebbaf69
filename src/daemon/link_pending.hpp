// TEMPORARY: the names of the runtime link connection and the runtime start
// that the bridge uses, until those land; removed at the merge.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/line_sink.hpp"
#include "agent/process_spec.hpp"
#include "base/async/watch.hpp"
#include "config/config.hpp"
#include "runtime/channel.hpp"

namespace tessild::runtime::link {

struct Connected {
  RuntimeChannel channel;
};
struct UpgradeRejected {
  // Left at zero, the status lies outside 400 to 499, so is_refusal() does not count it.
  unsigned status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
};
struct InvalidRequest {
  std::string reason;
};
struct Failed {
  std::string text;
};
struct TimedOut {};

struct ConnectOutcome {
  std::variant<Connected, UpgradeRejected, InvalidRequest, Failed, TimedOut> value;

  // True for an invalid request and for a 4xx upgrade answer, except 408 and 429, which are about
  // timing rather than the request itself. So 401 and 404 are refusals, while 429, 503, Failed and
  // TimedOut are not.
  bool is_refusal() const {
    if (std::holds_alternative<InvalidRequest>(value)) return true;
    if (const auto* r = std::get_if<UpgradeRejected>(&value))
      return r->status >= 400 && r->status <= 499 && r->status != 408 && r->status != 429;
    return false;
  }
  // Connected is what remains after the four checks, so a new alternative in the variant would
  // read as Connected until it gets its own branch. A rejection reads like "UpgradeRejected: 503
  // Service Unavailable", without its headers.
  std::string describe() const {
    if (const auto* r = std::get_if<UpgradeRejected>(&value))
      return "UpgradeRejected: " + std::to_string(r->status) + " " + r->reason;
    if (const auto* r = std::get_if<InvalidRequest>(&value)) return "InvalidRequest: " + r->reason;
    if (const auto* r = std::get_if<Failed>(&value)) return "Failed: " + r->text;
    if (std::holds_alternative<TimedOut>(value)) return "TimedOut";
    return "Connected";
  }
};

inline boost::asio::awaitable<ConnectOutcome> connect(std::string, std::string) {
  co_return ConnectOutcome{Failed{"the runtime link is not built yet"}};
}

}  // namespace tessild::runtime::link

namespace tessild::daemon {

// A declaration is enough for the shared_ptr member below; code that creates a tracker needs the
// full type.
class PromptTracker;

struct BridgeInputs {
  std::string url;
  std::string token;
  config::Harness harness;
  std::filesystem::path workspace;
  std::shared_ptr<PromptTracker> tracker;
  async::WatchSender<bool> connected;
  std::optional<agent::LineSink> observer;
  std::optional<agent::SpawnedAgentProcess> adopt;
};

}  // namespace tessild::daemon
