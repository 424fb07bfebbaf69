/*
 * Wires one core together from three tasks that share the runtime link's flag: the bridge task
 * writes it, the presence task watches a copy, and the stream task owns the runtime handle inside
 * its dispatch context. The returned handle holds the stream and presence tasks directly but the
 * bridge only through the stream task's state. Stopping therefore centres on the stream task, and
 * a restart awaits that stop before it builds the next core.
 */
#include "daemon/serving.hpp"

#include <utility>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/text.hpp"
#include "daemon/dispatch.hpp"
#include "daemon/prompt_tracker.hpp"
#include "daemon/runtime_start.hpp"
#include "http/url.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"

namespace tessild::daemon {

namespace asio = boost::asio;

DaemonHandle start_daemon(const asio::any_io_executor& ex, config::Config config,
                          config::HarnessCredentials credentials, ServingOptions options) {
  // A trigger of many megabytes must not leave the idle daemon at its size.
  platform::map_large_blocks(platform::kLargeBlockBytes);
  async::CancellationToken root;
  auto stream_client =
      api::ApiClient::from_settings(config.tessil, credentials.token, options.clients);
  auto dispatch_client =
      api::ApiClient::from_api_settings(config.tessil, credentials.token, options.clients);
  // Shared by the bridge, which gets it through start_runtime_with, and the returned handle.
  auto tracker = std::make_shared<PromptTracker>();

  // Binds the bridge options now, so that start_runtime_with needs to know only a body that takes
  // its inputs.
  BridgeBody body = [bridge = std::move(options.bridge)](BridgeInputs inputs) {
    return run_harness_bridge(std::move(inputs), bridge);
  };
  RuntimeHandle runtime =
      start_runtime_with(ex, std::move(body), config.tessil, credentials, config.harness,
                         config.workspace.path, std::nullopt, tracker, std::nullopt);
  // Copied out here because `runtime` is moved into the dispatch context below, while the returned
  // handle still has to answer runtime_connected() and bridge_refused().
  auto connected = runtime.connected;
  auto refusal = runtime.refusal;

  auto presence_client =
      api::ApiClient::from_settings(config.tessil, credentials.token, options.clients);
  // Takes its own copy of the receiver, also before `runtime` is moved away.
  auto presence_task =
      async::spawn(ex, [client = std::move(presence_client), receiver = runtime.connected,
                        presence = options.presence]() mutable {
        return watch_presence(std::move(client), std::move(receiver), presence);
      });

  // Copies, since both are moved into the context while `config` is still read for the log record.
  auto workspace = config.workspace.path;
  auto repo_url = config.workspace.repo_url;

  // The URLs as written, less any user part: it may hold a password.
  log::info(kDaemonLogTarget, "daemon listening for agent triggers over SSE",
            {{"api", http::display_url(config.tessil.api_url)},
             {"storage", http::display_url(config.tessil.storage_url)},
             {"harness_id", credentials.harness_id.to_string()},
             {"harness", config.harness.command},
             {"workspace", text::utf8_lossy(workspace.native())}});

  if (const auto& why = platform::descendant_guard_unavailable())
    log::warn(kDaemonLogTarget,
              "agent processes that leave their process group can outlive the daemon: "
              "this system has no way to guard them; only the group is ended",
              {{"reason", *why}});

  // The stream task gets a child token; the root goes into the returned handle, where stop_daemon
  // cancels it.
  auto token = root.child();
  // A test's own source handles on the stream's clock too.
  DispatchContext context{std::move(dispatch_client), std::move(workspace), std::move(repo_url),
                          std::move(runtime), options.stream.clock};
  auto stream_task = async::spawn(
      ex,
      [client = std::move(stream_client), context = std::move(context), token = std::move(token),
       stream = options.stream,
       source = std::move(options.source)]() mutable -> asio::awaitable<void> {
        // With no source given, the service's own event stream is used. Otherwise the source is
        // built from the same client, and the triggers still go through the usual dispatch
        // handler.
        if (!source)
          return run_event_stream(std::move(client), std::move(context), std::move(token), stream);
        auto handler = dispatch_handler(std::move(context));
        return run_event_stream_with(source(std::move(client)), std::move(handler),
                                     std::move(token), stream);
      });

  return DaemonHandle{std::move(root),      std::move(stream_task), std::move(tracker),
                      std::move(connected), std::move(refusal),     std::move(presence_task)};
}

std::optional<Report> DaemonHandle::bridge_refused() const {
  // A handle may hold no refusal object at all, which reads the same as one without a cause: not
  // refused.
  if (!refusal) return std::nullopt;
  auto cause = refusal->cause();
  if (!cause) return std::nullopt;
  return Report(std::move(*cause))
      .context("runtime connection refused; check configuration or re-pair");
}

asio::awaitable<void> stop_daemon(DaemonHandle handle) {
  // Cancel first, then abort, then join: the join waits until the task has really ended, so
  // "daemon stopped" is not logged while the stream still runs. `handle` is a by-value parameter,
  // so the other members stay alive across the wait.
  handle.cancel_token.cancel();
  handle.stream_task.abort();
  // The outcome, a normal end, the abort or an abnormal end, tells nothing.
  (void)co_await handle.stream_task.join();
  log::info(kDaemonLogTarget, "daemon stopped");
}

asio::awaitable<bool> restart_serving(const asio::any_io_executor& ex, ServingState& state,
                                      ServingOptions options) {
  // Empties the state before the first suspension, so whoever looks at it during the stop finds no
  // daemon rather than a moved-from handle.
  auto held = std::exchange(state.daemon, std::nullopt);
  if (held) co_await stop_daemon(std::move(*held));
  // Tested after the stop: without credentials the old core is still taken down, and the state is
  // left with none.
  if (!state.credentials) co_return false;
  state.daemon.emplace(start_daemon(ex, state.config, *state.credentials, std::move(options)));
  co_return true;
}

}  // namespace tessild::daemon
