// An ACP conversation that the daemon holds itself with an agent child: the
// child's standard output and input become the line transport of an ACP
// connection, its standard error is kept as a tail, and when either the
// conversation or the process ends the other is shut down within a grace
// period and the agent's end is reported.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/acp/connection.hpp"
#include "agent/acp/error.hpp"
#include "agent/line_sink.hpp"
#include "agent/process_spec.hpp"
#include "base/async/clock.hpp"
#include "base/async/oneshot.hpp"
#include "platform/process.hpp"

namespace tessild::agent {

struct ProtocolRunOptions {
  async::ClockRef clock;
  // Each wait of the shutdown, and the drain of a write after the agent
  // closed its standard output.
  std::chrono::milliseconds grace = std::chrono::seconds(1);
};

// A grace period as the logs write durations: "1s", "250ms", "1.5s".
std::string format_grace(std::chrono::milliseconds grace);

// "Agent closed its protocol output but pending protocol output did not
// drain within {}".
std::string drain_timeout_text(std::chrono::milliseconds grace);

// Lines to the agent's standard input, one write and flush each. Once the
// agent's standard output has ended (the signal fired), each write,
// including one under way, has the grace period to finish.
std::unique_ptr<acp::OutgoingLines> make_stdin_line_sink(
    boost::asio::any_io_executor executor, platform::UniqueFd stdin_pipe,
    std::optional<LineSink> observer, async::OneshotReceiver<std::monostate> stdout_end,
    const ProtocolRunOptions& options);

// The agent's standard output cut at line feeds ("\r\n" too); a last line
// without one is kept as it is. Empty lines are items; a line that is not
// UTF-8 is an error item. Fires the signal at the end of the output.
std::unique_ptr<acp::IncomingLines> make_stdout_line_stream(
    boost::asio::any_io_executor executor, platform::UniqueFd stdout_pipe,
    std::optional<LineSink> observer, async::OneshotSender<std::monostate> stdout_end);

// Starts the agent and serves the transport end until the conversation and
// the process have both ended. Success, the spawn error, the exit report
// "Process exited with {}: {}" of a failed exit, "Failed to wait for
// process: {}", or the connection's own error. Abandoning the wait kills
// the agent.
boost::asio::awaitable<std::expected<void, acp::Error>> run_agent_process(
    AgentProcessSpec spec, acp::TransportEnd transport, ProtocolRunOptions options);

}  // namespace tessild::agent
