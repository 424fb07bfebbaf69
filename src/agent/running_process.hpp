// A spawned agent served as a line-oriented peer: three tasks read its
// standard output into lines, write lines to its standard input, and keep
// its standard-error lines and tail.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/acp/error.hpp"
#include "agent/line_sink.hpp"
#include "agent/process_spec.hpp"
#include "agent/stream_lines.hpp"
#include "base/async/branch.hpp"
#include "base/async/clock.hpp"
#include "base/async/ring.hpp"
#include "platform/process.hpp"

namespace tessild::agent {

// The wait result of a child's exit: its status, or the system error.
using ExitResult = std::expected<platform::ExitStatus, std::error_code>;

namespace agent_event {
struct Line {
  std::string text;
};
struct OutputClosed {};
struct Exited {
  ExitResult status;
};
}  // namespace agent_event
using AgentEvent = std::variant<agent_event::Line, agent_event::OutputClosed, agent_event::Exited>;

// What one agent may hold of tessild's memory.
struct RunningLimits {
  // A longer standard-output line is dropped with a WARN; the next line
  // after its line feed is delivered as usual.
  std::size_t stdout_line_bytes = kStdoutLineCap;
  // Lines written for standard input and not yet taken by the writer, line
  // feeds counted; a line that finds no room is refused.
  std::size_t stdin_queue_bytes = kStdinQueueCap;
  // Standard-output lines read and not yet handed out: past it the pipe is
  // not read until the holder takes some, so a holder that stops taking
  // holds the agent back through its own pipe.
  std::size_t stdout_queue_bytes = kStdoutQueueCap;
};

class RunningAgentProcess {
 public:
  struct State;

  RunningAgentProcess(RunningAgentProcess&&) noexcept;
  RunningAgentProcess& operator=(RunningAgentProcess&&) noexcept;
  // Stops the readers and the writer and kills the group.
  ~RunningAgentProcess();

  // The agent's process id, for reports.
  pid_t pid() const;

  // Kills the agent's group; the exit is then seen as exit code 1.
  void kill();

  // Reads no more of standard output: the lines read so far are still
  // handed out, then the output ends.
  void stop_reading_output();

  // Queues one line (no line end) for standard input; never waits. Fails with
  // "the agent's stdin writer stopped" once the writer has ended, and with
  // stdin_queue_full when the queue holds too much already.
  std::expected<void, std::error_code> send_line(std::string_view line);
  // The same, taking a large line's storage instead of copying it (see
  // LineQueue::push_taking).
  std::expected<void, std::error_code> send_line_taking(std::string& line);

  // The next standard-output line; nothing once the reader has ended and
  // every line was taken.
  boost::asio::awaitable<std::optional<std::string>> next_line();

  // Hands back a line taken from here once it is read: the reader fills
  // its storage again instead of making a string for a later line.
  void reuse_line(std::string line);

  // The first of a line, the end of the output, or the child's exit; when
  // both are ready, either may come first. Nothing is lost when the wait is
  // abandoned.
  boost::asio::awaitable<AgentEvent> next_event();

  // What next_event would give when it is there already; nothing
  // otherwise. Never waits.
  std::optional<AgentEvent> try_next_event();

  // next_event as a select branch; a losing branch loses nothing.
  async::Branch<AgentEvent> next_event_branch();

  // The exit status, waiting at most `limit`; std::errc::timed_out when it
  // passes, without touching the child.
  boost::asio::awaitable<ExitResult> wait_exit(std::chrono::milliseconds limit);

  // Kills the group and ends the tasks. A failed exit becomes the internal
  // error "Process exited with {}: {}" with the standard-error tail, waited
  // for at most `stderr_grace`. The awaitable owns the process from the call.
  boost::asio::awaitable<std::expected<void, acp::Error>> stop(
      platform::ExitStatus status,
      std::chrono::milliseconds stderr_grace = std::chrono::seconds(1)) &&;

 private:
  friend RunningAgentProcess start_running_process(boost::asio::any_io_executor,
                                                   SpawnedAgentProcess, LineSink, RunningLimits,
                                                   async::Clock&);
  friend class RunningAccess;
  RunningAgentProcess(std::shared_ptr<State> state, platform::ChildProcess child);
  void release();
  static boost::asio::awaitable<std::expected<void, acp::Error>> stop_owned(
      RunningAgentProcess process, platform::ExitStatus status,
      std::chrono::milliseconds stderr_grace);

  std::shared_ptr<State> state_;
  platform::ChildProcess child_;
  // Output lines taken from the queue and not yet handed out, oldest first.
  async::Ring<std::string> taken_;
  // Lines given back by reuse_line, not yet handed to the reader.
  async::Ring<std::string> returned_;
  bool output_ended_ = false;
  bool exit_seen_ = false;
};

// Starts the three tasks on a strand of the executor. The waits of
// wait_exit and stop run on `clock`.
RunningAgentProcess start_running_process(boost::asio::any_io_executor executor,
                                          SpawnedAgentProcess spawned, LineSink sink,
                                          RunningLimits limits, async::Clock& clock);

// The error of send_line once the writer has ended; its message is
// "the agent's stdin writer stopped".
std::error_code stdin_writer_stopped();
// The error of send_line when the queue has no room: the agent has
// stopped reading; "the agent's stdin queue is full".
std::error_code stdin_queue_full();

// "Process exited with {}: {}", or without the tail when it is empty.
std::string exit_report(const platform::ExitStatus& status, std::string_view tail);

}  // namespace tessild::agent
