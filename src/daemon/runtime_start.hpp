// Starting the task that holds the runtime link, and waiting for the link
// to be up before a prompt is posted.
//
// The runtime-connected flag is a watch written only by that task: true
// while its link is up. Once the task has ended the watch is closed, and a
// wait that finds the flag false fails at once.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/line_sink.hpp"
#include "agent/process_spec.hpp"
#include "base/async/clock.hpp"
#include "base/async/task.hpp"
#include "base/async/watch.hpp"
#include "base/report.hpp"
#include "config/config.hpp"

namespace tessild::daemon {

class PromptTracker;

// Why the task ended for good: the gateway's refusal, set once before the
// task lets go of the flag. Safe across threads.
class BridgeRefusal {
 public:
  void set(std::string cause);
  std::optional<std::string> cause() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> cause_;
};

// Owns the task: dropping the handle releases `connected`, then aborts the
// task (members go in reverse order).
struct RuntimeHandle {
  async::Task<void> task;
  async::WatchReceiver<bool> connected;
  std::shared_ptr<const BridgeRefusal> refusal;
};

// Everything the task owns from its start on.
struct BridgeInputs {
  std::string url;  // the gateway's WebSocket URL
  std::string token;
  config::Harness harness;
  std::filesystem::path workspace;
  std::shared_ptr<PromptTracker> tracker;
  async::WatchSender<bool> connected;
  std::optional<agent::LineSink> observer;          // sees every relayed agent line
  std::optional<agent::SpawnedAgentProcess> adopt;  // taken by the first run
  std::shared_ptr<BridgeRefusal> refusal;           // filled when the gateway refuses
};

using BridgeBody = std::move_only_function<boost::asio::awaitable<void>(BridgeInputs)>;

// Makes the flag (false), the gateway URL from `api.api_url`, and spawns
// `body` on `ex` with its inputs. Neither waits nor fails.
RuntimeHandle start_runtime_with(const boost::asio::any_io_executor& ex, BridgeBody body,
                                 const config::TessilApi& api,
                                 const config::HarnessCredentials& credentials,
                                 config::Harness harness, const std::filesystem::path& workspace,
                                 std::optional<agent::LineSink> observer,
                                 std::shared_ptr<PromptTracker> tracker,
                                 std::optional<agent::SpawnedAgentProcess> adopt);

inline constexpr std::chrono::seconds kGatewayWait{10};

class GatewayWaitError {
 public:
  enum class Kind { ConnectionClosed, TimedOut };
  explicit GatewayWaitError(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  static constexpr std::string_view type_name = "tessild::daemon::GatewayWaitError";
  // "connection closed"; "the runtime gateway did not connect in time".
  std::string what() const;
  Report report() const { return Report(what(), std::string(type_name)); }
  bool operator==(const GatewayWaitError&) const = default;

 private:
  Kind kind_;
};

// Succeeds once the flag reads true, looking at the current value first,
// so a flag left true by a task that has ended still counts. Fails with
// ConnectionClosed when the task ends with the flag false, and with
// TimedOut after kGatewayWait. The handle's own receiver is left as it was.
boost::asio::awaitable<std::expected<void, GatewayWaitError>> wait_for_runtime_gateway(
    const RuntimeHandle& handle, async::Clock& clock);

}  // namespace tessild::daemon
