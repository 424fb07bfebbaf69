// The long-lived task that joins the runtime link to the local agent: it
// keeps a link open, reconnecting with back-off, and treats each link as one
// run of an agent process whose ACP lines it relays both ways.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "agent/model_probe.hpp"
#include "base/async/clock.hpp"
#include "base/log.hpp"
#include "config/config.hpp"
#include "daemon/probe_admission.hpp"
#include "daemon/runtime_start.hpp"
#include "runtime/link.hpp"

namespace tessild::daemon {

// How one run ended when it did not end well.
class BridgeError {
 public:
  enum class Kind { Announce, Harness };

  static BridgeError announce() { return BridgeError(Kind::Announce, {}); }
  static BridgeError harness(std::string text) {
    return BridgeError(Kind::Harness, std::move(text));
  }

  Kind kind() const { return kind_; }
  // `Announce(Closed)` or `Harness("…")`, the text quoted so that it stays
  // on one line.
  std::string what() const;
  bool operator==(const BridgeError&) const = default;

 private:
  BridgeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;  // the display text of a Harness error
};

// What an attempt's outcome leads to, and the record it is logged with.
struct ConnectVerdict {
  enum class Kind { Run, Retry, Refusal };
  Kind kind;
  log::Level level = log::Level::Info;  // of the record; none for Run
  std::string_view message;
  std::optional<std::string> error;
};
ConnectVerdict connect_verdict(const runtime::ConnectOutcome& outcome);

// The [harness] section with the workspace, as the runs and probes start the
// agent.
agent::AgentLaunch agent_launch_spec(const config::Harness& harness,
                                     const std::filesystem::path& workspace);

using Connector = std::function<boost::asio::awaitable<runtime::ConnectOutcome>(std::string url,
                                                                                std::string token)>;

struct BridgeOptions {
  async::ClockRef clock;
  Connector connector;  // link::connect when empty
  std::chrono::milliseconds connect_deadline = std::chrono::seconds(10);
  std::chrono::milliseconds exit_wait = std::chrono::seconds(1);
  std::chrono::milliseconds drain = std::chrono::seconds(1);
  agent::ModelProbeLimits probe;  // on the bridge's clock
  std::size_t probes_at_once = kModelProbesAtOnce;
  std::size_t probes_waiting = kModelProbesWaiting;
};

// Returns only after the gateway refused the harness; otherwise runs until
// aborted. Aborted, it drops the link and the agent and reports nothing.
boost::asio::awaitable<void> run_harness_bridge(BridgeInputs inputs, BridgeOptions options);

}  // namespace tessild::daemon
