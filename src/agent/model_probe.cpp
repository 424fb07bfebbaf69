#include "agent/model_probe.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/async/select.hpp"
#include "base/async/task.hpp"
#include "base/text.hpp"

namespace tessild::agent {

namespace asio = boost::asio;
using Options = std::vector<acp::SessionConfigOption>;

std::string_view model_probe_error_text(ModelProbeError error) {
  switch (error) {
    case ModelProbeError::ProtocolFailed:
      return "the ACP model probe protocol failed";
    case ModelProbeError::ProcessFailed:
      return "the ACP model probe process failed";
    case ModelProbeError::TimedOut:
      return "the ACP model probe timed out";
  }
  return "the ACP model probe process failed";
}

void write_model_probe_result(json::Writer& w, const ModelProbeResult& result) {
  w.begin_object();
  if (const auto* options = std::get_if<Options>(&result.outcome)) {
    w.key("status").string("available").key("configOptions").begin_array();
    for (const auto& option : *options) acp::write_session_config_option(w, option);
    w.end_array();
  } else {
    w.key("status").string("error").key("message").string(std::get<std::string>(result.outcome));
  }
  w.end_object();
}

asio::awaitable<std::expected<Options, acp::Error>> probe_session_options(std::string working_dir,
                                                                          acp::ClientEnd& client) {
  // The agent's version and capabilities change nothing here.
  // Named first: g++ 12 mishandles a braced temporary passed by value to a
  // coroutine inside co_await.
  acp::InitializeRequest initialize;
  auto initialized = co_await client.initialize(std::move(initialize));
  if (!initialized) co_return std::unexpected(std::move(initialized.error()));
  acp::NewSessionRequest new_session{std::move(working_dir)};
  auto session = co_await client.new_session(std::move(new_session));
  if (!session) co_return std::unexpected(std::move(session.error()));
  co_return std::move(session->config_options);
}

asio::awaitable<std::expected<Options, ModelProbeError>> run_model_probe(
    std::chrono::milliseconds limit, std::filesystem::path working_dir, acp::ClientEnd client,
    async::Clock& clock) {
  std::string cwd = text::utf8_lossy(working_dir.native());
  auto within =
      co_await async::timeout(clock, limit, probe_session_options(std::move(cwd), client));
  if (!within) co_return std::unexpected(ModelProbeError::TimedOut);
  if (!*within) co_return std::unexpected(ModelProbeError::ProtocolFailed);
  co_return std::move(**within);
}

asio::awaitable<void> model_probe_task(AgentLaunch launch,
                                       std::shared_ptr<ModelProbeResponses> responses,
                                       ModelProbeOptions options) {
  auto& clock = *options.clock;
  const auto deadline = clock.now() + options.limits.limit;
  auto spec = add_agent_process_env(
      new_agent_process_spec(launch.program, launch.args, launch.working_dir), launch.env);

  auto [client, transport] = acp::make_connection();
  auto executor = co_await asio::this_coro::executor;
  auto run =
      async::spawn(executor, run_agent_process(std::move(spec), std::move(transport),
                                               ProtocolRunOptions{clock, options.limits.grace}));

  std::expected<Options, ModelProbeError> outcome = std::unexpected(ModelProbeError::ProcessFailed);
  // The exchange lets go of its copy as it ends; this one keeps the
  // connection open until the wait has seen that end. Otherwise the driver
  // could end, and with it the agent and the run, before the wait looks,
  // and the run would win the tie although the exchange finished first.
  auto first = co_await async::select_biased(
      run.join_branch(), run_model_probe(options.limits.limit, launch.working_dir, client, clock));
  if (first.index() == 1) outcome = std::get<1>(std::move(first));
  { auto released = std::move(client); }

  if (!outcome && outcome.error() == ModelProbeError::ProtocolFailed) {
    // An agent that fails right after its error answer counts as a process failure.
    auto ended = co_await async::select_biased(run.join_branch(), clock.sleep_until(deadline));
    if (ended.index() == 0) {
      auto& joined = std::get<0>(ended);
      if (!joined || !*joined) outcome = std::unexpected(ModelProbeError::ProcessFailed);
    }
  }

  // The agent instance ends before the answer goes out.
  run.abort();
  co_await run.ready();

  auto result = outcome ? ModelProbeResult::available(std::move(*outcome))
                        : ModelProbeResult::error(outcome.error());
  (void)responses->send_model_probe_response(std::move(result));
}

}  // namespace tessild::agent
