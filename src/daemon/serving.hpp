// The serving core: the harness bridge, the event-stream task and the
// presence task of one paired harness, started and stopped as one.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "api/api_client.hpp"
#include "base/async/cancel.hpp"
#include "base/async/clock.hpp"
#include "base/async/task.hpp"
#include "base/async/watch.hpp"
#include "config/config.hpp"
#include "daemon/event_stream.hpp"
#include "daemon/harness_bridge.hpp"
#include "daemon/presence.hpp"

namespace tessild::daemon {

class PromptTracker;

// A running core, owned by its host. Dropping it aborts every task (the
// last members go first); hosts stop it through stop_daemon.
struct DaemonHandle {
  async::CancellationToken cancel_token;
  async::Task<void> stream_task;
  std::shared_ptr<PromptTracker> prompt_tracker;
  async::WatchReceiver<bool> connected;
  std::shared_ptr<const BridgeRefusal> refusal;
  async::Task<void> presence_task;

  // False once the event-stream task has ended, for whatever reason.
  bool is_running() const { return !stream_task.is_finished(); }
  // Once the gateway has refused the harness, the bridge has ended for good
  // and nothing can be served: "runtime connection refused; check
  // configuration or re-pair" over the refusal. None before.
  std::optional<Report> bridge_refused() const;
  // Whether the runtime link is up now; changes nothing.
  bool runtime_connected() const { return connected.borrow(); }
};

// A host passes on(its clock); tests change the rest.
struct ServingOptions {
  // Of the service's HTTP clients: the requests' time limits and idle
  // connections.
  async::ClockRef clients;
  EventStreamOptions stream;
  PresenceOptions presence;
  BridgeOptions bridge;
  // Replaces the service's event stream as the stream task's source.
  std::function<std::unique_ptr<TriggerSource>(api::ApiClient)> source;

  // Every task and client on `clock`, the rest as a host runs them.
  static ServingOptions on(async::Clock& clock) {
    return {.clients = clock,
            .stream = {.clock = clock},
            .presence = {.clock = clock},
            .bridge = {.clock = clock}};
  }
};

// Builds the clients, the tracker and the runtime, spawns the tasks on `ex`
// and returns; never waits, never fails, stops no other core.
DaemonHandle start_daemon(const boost::asio::any_io_executor& ex, config::Config config,
                          config::HarnessCredentials credentials, ServingOptions options);

// Cancels, aborts and waits for the event-stream task, logs "daemon
// stopped", then lets the rest go (the presence task is aborted, the
// bridge with the stream task's state).
boost::asio::awaitable<void> stop_daemon(DaemonHandle handle);

// The panel's part of the serving core.
struct ServingState {
  std::optional<DaemonHandle> daemon;
  config::Config config;
  std::optional<config::HarnessCredentials> credentials;
};

// Stops the held core, if any, then starts a new one from copies of the
// state's settings when it holds credentials. True when one was started.
boost::asio::awaitable<bool> restart_serving(const boost::asio::any_io_executor& ex,
                                             ServingState& state, ServingOptions options);

}  // namespace tessild::daemon
