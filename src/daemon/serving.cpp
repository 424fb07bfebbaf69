#include "daemon/serving.hpp"

#include <utility>

#include "api/http/url.hpp"
#include "base/log.hpp"
#include "daemon/dispatch.hpp"
#include "daemon/prompt_tracker.hpp"
#include "daemon/runtime_start.hpp"
#include "platform/utf8.hpp"

namespace tessild::daemon {

namespace asio = boost::asio;

namespace {

// One clock for every timer of the core, unless a part names its own.
void share_clock(ServingOptions& options) {
  if (!options.clock) return;
  if (!options.stream.clock) options.stream.clock = options.clock;
  if (!options.presence.clock) options.presence.clock = options.clock;
  if (!options.bridge.clock) options.bridge.clock = options.clock;
}

}  // namespace

DaemonHandle start_daemon(const asio::any_io_executor& ex, config::Config config,
                          config::HarnessCredentials credentials, ServingOptions options) {
  share_clock(options);
  async::CancellationToken root;
  auto stream_client = api::ApiClient::from_settings(config.tessil, credentials.token);
  auto dispatch_client = api::ApiClient::from_api_settings(config.tessil, credentials.token);
  auto tracker = std::make_shared<PromptTracker>();

  BridgeBody body = [bridge = std::move(options.bridge)](BridgeInputs inputs) {
    return run_harness_bridge(std::move(inputs), bridge);
  };
  RuntimeHandle runtime =
      start_runtime_with(ex, std::move(body), config.tessil, credentials, config.harness,
                         config.workspace.path, std::nullopt, tracker, std::nullopt);
  auto connected = runtime.connected;

  auto presence_client = api::ApiClient::from_settings(config.tessil, credentials.token);
  auto presence_task =
      async::spawn(ex, [client = std::move(presence_client), receiver = runtime.connected,
                        presence = options.presence]() mutable {
        return watch_presence(std::move(client), std::move(receiver), presence);
      });

  auto workspace = config.workspace.path;
  auto repo_url = config.workspace.repo_url;

  // The URLs as written, less any user part: it may hold a password.
  log::info(DAEMON_LOG_TARGET, "daemon listening for agent triggers over SSE",
            {{"api", api::http::display_url(config.tessil.api_url)},
             {"storage", api::http::display_url(config.tessil.storage_url)},
             {"harness_id", credentials.harness_id.to_string()},
             {"harness", config.harness.command},
             {"workspace", platform::utf8_lossy(workspace.native())}});

  auto token = root.child();
  DispatchContext context{std::move(dispatch_client), std::move(workspace), std::move(repo_url),
                          std::move(runtime)};
  if (options.stream.clock) context.clock = options.stream.clock;
  auto stream_task = async::spawn(
      ex,
      [client = std::move(stream_client), context = std::move(context), token = std::move(token),
       stream = options.stream,
       source = std::move(options.source)]() mutable -> asio::awaitable<void> {
        if (!source)
          return run_event_stream(std::move(client), std::move(context), std::move(token), stream);
        auto handler = dispatch_handler(std::move(context));
        return run_event_stream_with(source(std::move(client)), std::move(handler),
                                     std::move(token), stream);
      });

  return DaemonHandle{std::move(root), std::move(stream_task), std::move(tracker),
                      std::move(connected), std::move(presence_task)};
}

asio::awaitable<void> stop_daemon(DaemonHandle handle) {
  handle.cancel_token.cancel();
  handle.stream_task.abort();
  // The outcome, a normal end, the abort or an abnormal end, tells nothing.
  (void)co_await handle.stream_task.join();
  log::info(DAEMON_LOG_TARGET, "daemon stopped");
}

asio::awaitable<bool> restart_serving(const asio::any_io_executor& ex, ServingState& state,
                                      ServingOptions options) {
  auto held = std::exchange(state.daemon, std::nullopt);
  if (held) co_await stop_daemon(std::move(*held));
  if (!state.credentials) co_return false;
  state.daemon.emplace(start_daemon(ex, state.config, *state.credentials, std::move(options)));
  co_return true;
}

}  // namespace tessild::daemon
