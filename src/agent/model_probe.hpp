// The model probe: a separate instance of the configured agent, asked over
// ACP for the configuration options of a new session ("initialize", then
// "session/new"), then ended; one answer goes back to the service.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/acp/connection.hpp"
#include "agent/acp/schema.hpp"
#include "agent/protocol_run.hpp"
#include "base/async/clock.hpp"
#include "json/writer.hpp"

namespace tessild::agent {

inline constexpr std::chrono::milliseconds kModelProbeLimit = std::chrono::seconds(10);

enum class ModelProbeError { ProtocolFailed, ProcessFailed, TimedOut };

// "the ACP model probe protocol failed", "... process failed", "... timed out".
std::string_view model_probe_error_text(ModelProbeError error);

// The options the agent reported, or the message of the failure.
struct ModelProbeResult {
  std::variant<std::vector<acp::SessionConfigOption>, std::string> outcome;

  static ModelProbeResult available(std::vector<acp::SessionConfigOption> options) {
    return {std::move(options)};
  }
  static ModelProbeResult error(ModelProbeError e) {
    return {std::string(model_probe_error_text(e))};
  }
};

// {"status":"available","configOptions":[...]} or
// {"status":"error","message":"..."}.
void write_model_probe_result(json::Writer& w, const ModelProbeResult& result);

// How the bridge starts the agent: the [harness] command, args and env with
// the workspace directory.
struct AgentLaunch {
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path working_dir;
  std::map<std::string, std::string> env;
};

// The runtime link's outgoing queue as a probe uses it.
class ModelProbeResponses {
 public:
  virtual ~ModelProbeResponses() = default;
  // Queues one modelProbeResponse without waiting; false when the queue is
  // closed and the response was not taken.
  virtual bool send_model_probe_response(ModelProbeResult result) = 0;
};

struct ModelProbeLimits {
  std::chrono::milliseconds limit = kModelProbeLimit;
  // The protocol run's grace periods.
  std::chrono::milliseconds grace = std::chrono::seconds(1);
};

struct ModelProbeOptions {
  async::ClockRef clock;  // the protocol run's too
  ModelProbeLimits limits;
};

// "initialize" (version 1, no file system, no terminal), then "session/new"
// in the directory without MCP servers; the answer's options, in order.
boost::asio::awaitable<std::expected<std::vector<acp::SessionConfigOption>, acp::Error>>
probe_session_options(std::string working_dir, acp::ClientEnd& client);

// probe_session_options within the limit: an agent's error is
// ProtocolFailed, the limit passing TimedOut.
boost::asio::awaitable<std::expected<std::vector<acp::SessionConfigOption>, ModelProbeError>>
run_model_probe(std::chrono::milliseconds limit, std::filesystem::path working_dir,
                acp::ClientEnd client, async::Clock& clock);

// One whole probe; the agent instance is gone before the answer is queued.
// Aborted, it kills its agent and sends nothing.
boost::asio::awaitable<void> model_probe_task(AgentLaunch launch,
                                              std::shared_ptr<ModelProbeResponses> responses,
                                              ModelProbeOptions options);

}  // namespace tessild::agent
