/*
 * Holds one ACP conversation over the pipes of a child process. run_agent_process spawns the
 * child, serves the connection in one task and drains standard error in another, then races the
 * conversation against the process exit. Two one-shot channels join the parts: the stdout stream
 * tells the stdin sink that the output has ended, which puts a time limit on writes, and the
 * stderr pump hands its rendered tail to the exit report. Whichever of conversation and process
 * ends cleanly first gives the other one grace period.
 */
#include "agent/protocol_run.hpp"

#include <cstring>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "agent/running_process.hpp"
#include "agent/stream_lines.hpp"
#include "base/async/select.hpp"
#include "base/async/task.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/text.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/process_io.hpp"

namespace tessild::agent {

namespace asio = boost::asio;
using boost::system::error_code;
using Pipe = asio::posix::stream_descriptor;

namespace {

// Completions yield the error code as the first tuple element instead of throwing, so a failed
// read or write is handled as a value.
constexpr auto kNothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadBuffer = 8192;

// Expects an errno-style code. Asio's end of file belongs to another category, so next() deals
// with it before calling this.
acp::IoError io_error(const error_code& ec) {
  return {std::error_code(ec.value(), std::system_category()), ec.message()};
}

// Takes the pipe as a shared pointer and the line by value, because the write runs as a task of
// its own and needs both until it ends.
asio::awaitable<std::expected<void, acp::IoError>> write_protocol_line(std::shared_ptr<Pipe> pipe,
                                                                       std::string line) {
  line.push_back('\n');
  auto [ec, n] = co_await asio::async_write(*pipe, asio::buffer(line), kNothrow);
  if (ec) co_return std::unexpected(io_error(ec));
  // Pipes have no user-space buffer: a completed write is flushed.
  co_return std::expected<void, acp::IoError>{};
}

class StdinLineSink final : public acp::OutgoingLines {
 public:
  StdinLineSink(asio::any_io_executor executor, platform::UniqueFd fd,
                std::optional<LineSink> observer, async::OneshotReceiver<std::monostate> stdout_end,
                const ProtocolRunOptions& options)
      : pipe_(std::make_shared<Pipe>(executor, fd.release())),
        observer_(std::move(observer)),
        stdout_end_(std::move(stdout_end)),
        clock_(options.clock),
        grace_(options.grace) {}

  asio::awaitable<std::expected<void, acp::IoError>> put(std::string line) override {
    // The observer sees the line before the write starts, so a line whose write then fails has
    // been shown too.
    if (observer_) (*observer_)(line, LineDirection::Stdin);
    auto executor = co_await asio::this_coro::executor;
    // A separate task lets put() wait for the write and the signal together, and then go on
    // waiting for the same write in drain() or join().
    auto write = async::spawn(executor, write_protocol_line(pipe_, std::move(line)));
    if (stdout_closed_) co_return co_await drain(write);
    if (stdout_end_) {
      auto first =
          co_await async::select_biased(write.join_branch(), stdout_end_->receive_branch());
      if (first.index() == 0) co_return joined(std::get<0>(std::move(first)));
      // A sender dropped without sending, as after a read error on standard output, completes the
      // branch with no value. The write is then awaited without a time limit.
      bool fired = std::get<1>(first).has_value();
      stdout_end_.reset();
      if (fired) {
        stdout_closed_ = true;
        co_return co_await drain(write);
      }
    }
    co_return joined(co_await write.join());
  }

 private:
  using Write = async::Task<std::expected<void, acp::IoError>>;

  // Flattens two layers of failure: the outer one means the task itself broke and becomes an
  // io_error with its text, the inner one is the result of the write.
  static std::expected<void, acp::IoError> joined(
      std::expected<std::expected<void, acp::IoError>, async::JoinError> r) {
    if (!r)
      return std::unexpected(
          acp::IoError{std::make_error_code(std::errc::io_error), r.error().what()});
    return std::move(*r);
  }

  asio::awaitable<std::expected<void, acp::IoError>> drain(Write& write) {
    auto first = co_await async::select_biased(write.join_branch(), clock_->sleep_for(grace_));
    if (first.index() == 0) co_return joined(std::get<0>(std::move(first)));
    // Part of the line may already be in the pipe when the write is stopped, so the timeout does
    // not mean that the agent received nothing.
    write.abort();
    log::debug(kAcpProcessLogTarget,
               "pending protocol output did not drain after agent stdout closed",
               {{"grace", format_grace(grace_)}});
    co_return std::unexpected(
        acp::IoError{std::make_error_code(std::errc::timed_out), drain_timeout_text(grace_)});
  }

  std::shared_ptr<Pipe> pipe_;
  std::optional<LineSink> observer_;
  // Engaged until the signal completes, sent or dropped; a one-shot is not waited on twice.
  std::optional<async::OneshotReceiver<std::monostate>> stdout_end_;
  bool stdout_closed_ = false;
  async::ClockRef clock_;
  std::chrono::milliseconds grace_;
};

// pending_ holds bytes read but not yet delivered, and its first scanned_ bytes are known to
// contain no line feed. Each round of next() delivers a complete line, discards an oversized one,
// or reads another chunk.
class StdoutLineStream final : public acp::IncomingLines {
 public:
  StdoutLineStream(asio::any_io_executor executor, platform::UniqueFd fd,
                   std::optional<LineSink> observer,
                   async::OneshotSender<std::monostate> stdout_end)
      : pipe_(executor, fd.release()),
        observer_(std::move(observer)),
        stdout_end_(std::move(stdout_end)),
        buffer_(std::make_unique<char[]>(kReadBuffer)) {}

  asio::awaitable<std::optional<std::expected<std::string, acp::IoError>>> next() override {
    // The last unterminated line or a read error is returned once; the calls after it land here
    // and report the end without touching the pipe.
    if (ended_) co_return std::nullopt;
    for (;;) {
      // With "ab" pending and the chunk "c\nd" appended, scanned_ is 2 and the search finds the
      // feed at 3: "abc" goes out, "d" stays and scanned_ returns to 0, since the rest may hold
      // further feeds.
      if (auto nl = pending_.find('\n', scanned_); nl != std::string::npos) {
        // nl equals the line's length without its feed, so a line of exactly kStdoutLineCap bytes
        // still passes. When dropping_ is set the warning has been given already, and this feed
        // ends the oversized line.
        if (dropping_ || nl > kStdoutLineCap) {
          if (!dropping_) warn_stdout_line_dropped(kStdoutLineCap);
          dropping_ = false;
          pending_.erase(0, nl + 1);
          scanned_ = 0;
          continue;
        }
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        co_return item(std::move(line));
      }
      // A line over the cap is not kept: its bytes go until its line feed.
      if (dropping_ || pending_.size() > kStdoutLineCap) {
        if (!dropping_) warn_stdout_line_dropped(kStdoutLineCap);
        dropping_ = true;
        // Swapping with a new string frees the memory, where clear() could keep the capacity.
        // While a line is being dropped, this happens before each further read.
        std::string().swap(pending_);
        scanned_ = 0;
      }
      auto [ec, n] =
          co_await pipe_.async_read_some(asio::buffer(buffer_.get(), kReadBuffer), kNothrow);
      if (ec == asio::error::eof) {
        // While dropping, pending_ was emptied before this read, so the remainder of an oversized
        // line does not come out as a last line.
        ended_ = true;
        (void)stdout_end_.send(std::monostate{});
        if (pending_.empty()) co_return std::nullopt;
        co_return item(std::exchange(pending_, std::string()));
      }
      if (ec) {
        // The sender is destroyed unsent below, so the sink does not take a read error for the end
        // of the output. A partial line in pending_ is not delivered.
        ended_ = true;
        { auto released = std::move(stdout_end_); }
        co_return std::unexpected(io_error(ec));
      }
      // A long line is searched once, not again for every chunk.
      scanned_ = pending_.size();
      pending_.append(buffer_.get(), n);
    }
  }

 private:
  // An invalid line is an error item that the observer does not see. It leaves ended_ alone, so
  // the stream can go on with the next line.
  std::expected<std::string, acp::IoError> item(std::string line) {
    if (!text::is_valid_utf8(line))
      return std::unexpected(acp::IoError{std::make_error_code(std::errc::illegal_byte_sequence),
                                          "stream did not contain valid UTF-8"});
    if (observer_) (*observer_)(line, LineDirection::Stdout);
    return line;
  }

  Pipe pipe_;
  std::optional<LineSink> observer_;
  async::OneshotSender<std::monostate> stdout_end_;
  std::unique_ptr<char[]> buffer_;
  std::string pending_;
  std::size_t scanned_ = 0;
  bool dropping_ = false;  // inside a line over the cap
  bool ended_ = false;
};

asio::awaitable<void> pump_agent_stderr(Pipe pipe, std::optional<LineSink> observer,
                                        async::OneshotSender<std::string> tail_out) {
  StderrTail tail;
  StderrLine line;
  auto buffer = std::make_unique<char[]>(kReadBuffer);
  error_code failure;
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer.get(), kReadBuffer), kNothrow);
    if (ec) {
      // A cancelled read is the run letting go of the agent, not a failure.
      if (ec != asio::error::eof && ec != asio::error::operation_aborted) failure = ec;
      break;
    }
    std::string_view bytes(buffer.get(), n);
    push_stderr_tail(tail, bytes);
    if (observer) feed_stderr_bytes(line, bytes, *observer);
  }
  // Gives the observer a last line that ended without a line feed.
  if (observer) finish_stderr_line(line, *observer);
  std::string text = render_stderr_tail(tail);
  {
    // Pipe and observer are let go before the tail is sent, so whoever receives the tail finds
    // both released.
    error_code ignored;
    pipe.close(ignored);
    observer.reset();
  }
  (void)tail_out.send(std::move(text));
  if (failure)
    log::warn(kAcpProcessLogTarget,
              "failed to read process stderr; stderr will no longer be captured",
              {{"error", failure.message()}});
}

using ExitResult = std::expected<platform::ExitStatus, std::error_code>;

// The child's exit; consumes nothing, so a lost race can be waited again.
class ExitWaiter {
 public:
  ExitWaiter(const asio::any_io_executor& executor, platform::ChildProcess child)
      : child_(std::move(child)), watch_(std::in_place, executor, child_) {}

  asio::awaitable<ExitResult> wait() { return platform::wait_exit(child_, *watch_); }

  platform::ChildProcess& child() { return child_; }

  // Kills what is left in the group, reaps the leader, closes the watch.
  void release() {
    // wait() must not be called after this, as it dereferences watch_.
    watch_.reset();
    child_ = platform::ChildProcess();
  }

 private:
  // Declared before watch_, which is built from it; destruction runs in reverse, so the watch goes
  // before the child, as in release().
  platform::ChildProcess child_;
  std::optional<platform::ExitWatch> watch_;
};

std::string wait_failure_text(const std::error_code& ec) {
  return fmt::format("Failed to wait for process: {}", platform::os_error_text(ec));
}

// tail_in must be engaged on entry and is empty on return, so a run may call this once.
asio::awaitable<std::expected<void, acp::Error>> report_agent_exit(
    ExitWaiter& exit, platform::ExitStatus status,
    std::optional<async::OneshotReceiver<std::string>>& tail_in,
    const ProtocolRunOptions& options) {
  // Other processes of the group may still hold standard error open. Killing them first lets the
  // pump reach the end of the pipe and send its tail.
  kill_agent_process(exit.child());
  if (status.success()) {
    tail_in.reset();
    exit.release();
    co_return std::expected<void, acp::Error>{};
  }
  std::string tail;
  auto first = co_await async::select_biased(tail_in->receive_branch(),
                                             options.clock->sleep_for(options.grace));
  if (first.index() == 0) {
    // If the pump went away without sending, the tail stays empty and the report carries the
    // status alone.
    if (auto text = std::get<0>(std::move(first))) tail = std::move(*text);
  } else {
    log::debug(kAcpProcessLogTarget,
               "agent stderr remained open after process exit; reporting status without it",
               {{"grace", format_grace(options.grace)}});
  }
  tail_in.reset();
  exit.release();
  co_return std::unexpected(acp::Error::internal(exit_report(status, tail)));
}

acp::Error join_failure(const async::JoinError& e) {
  return acp::Error::internal(e.what());
}

}  // namespace

std::string format_grace(std::chrono::milliseconds grace) {
  auto ms = grace.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms < 1000) return fmt::format("{}ms", ms);
  // Padding keeps the zeros after the point: 1050 gives "050", trimmed to "05", hence "1.05s". The
  // trimming stops at a nonzero digit, because whole seconds have returned above.
  std::string fraction = fmt::format("{:03}", ms % 1000);
  while (fraction.back() == '0') fraction.pop_back();
  return fmt::format("{}.{}s", ms / 1000, fraction);
}

std::string drain_timeout_text(std::chrono::milliseconds grace) {
  return fmt::format(
      "Agent closed its protocol output but pending protocol output did not drain within {}",
      format_grace(grace));
}

// Clock and grace are copied into the sink, so options need not outlive the call.
std::unique_ptr<acp::OutgoingLines> make_stdin_line_sink(
    asio::any_io_executor executor, platform::UniqueFd stdin_pipe, std::optional<LineSink> observer,
    async::OneshotReceiver<std::monostate> stdout_end, const ProtocolRunOptions& options) {
  return std::make_unique<StdinLineSink>(std::move(executor), std::move(stdin_pipe),
                                         std::move(observer), std::move(stdout_end), options);
}

std::unique_ptr<acp::IncomingLines> make_stdout_line_stream(
    asio::any_io_executor executor, platform::UniqueFd stdout_pipe,
    std::optional<LineSink> observer, async::OneshotSender<std::monostate> stdout_end) {
  return std::make_unique<StdoutLineStream>(std::move(executor), std::move(stdout_pipe),
                                            std::move(observer), std::move(stdout_end));
}

asio::awaitable<std::expected<void, acp::Error>> run_agent_process(AgentProcessSpec spec,
                                                                   acp::TransportEnd transport,
                                                                   ProtocolRunOptions options) {
  using Result = std::expected<void, acp::Error>;
  auto spawned = spawn_agent_process(spec);
  if (!spawned) co_return std::unexpected(std::move(spawned.error()));
  auto executor = co_await asio::this_coro::executor;
  auto& clock = *options.clock;

  auto [tail_out, tail_receiver] = async::make_oneshot<std::string>();
  std::optional<async::OneshotReceiver<std::string>> tail_in(std::move(tail_receiver));
  auto [end_out, end_in] = async::make_oneshot<std::monostate>();
  auto incoming = make_stdout_line_stream(executor, std::move(spawned->stdout_pipe),
                                          spec.line_observer, std::move(end_out));
  auto outgoing = make_stdin_line_sink(executor, std::move(spawned->stdin_pipe), spec.line_observer,
                                       std::move(end_in), options);
  auto protocol = async::spawn(
      executor, acp::serve(std::move(transport), std::move(outgoing), std::move(incoming)));
  // From here exit owns the child, so leaving this coroutine by any path, even while it is
  // suspended, kills the group.
  ExitWaiter exit(executor, std::move(spawned->child));
  // Drained alongside the conversation, since an agent would block on writing once an unread
  // stderr pipe is full.
  auto pump =
      async::spawn(executor, pump_agent_stderr(Pipe(executor, spawned->stderr_pipe.release()),
                                               spec.line_observer, std::move(tail_out)));

  auto first = co_await async::select_biased(protocol.join_branch(), exit.wait());
  if (first.index() == 0) {
    auto ended = std::get<0>(std::move(first));
    if (!ended) co_return std::unexpected(join_failure(ended.error()));
    // A connection error is returned at once, without waiting for the exit or the stderr tail.
    if (!*ended) co_return std::unexpected(std::move(ended->error()));
    // The wait that lost the first race consumed nothing, so the exit can be awaited afresh.
    auto waited = co_await async::select_biased(exit.wait(), clock.sleep_for(options.grace));
    if (waited.index() == 1) {
      log::debug(kAcpProcessLogTarget,
                 "agent process did not exit after protocol shutdown; terminating it",
                 {{"grace", format_grace(options.grace)}});
      // The conversation ended well, so an agent that lingers is killed and the run still
      // succeeds.
      exit.release();
      co_return Result{};
    }
    auto status = std::get<0>(std::move(waited));
    if (!status) co_return std::unexpected(acp::Error::internal(wait_failure_text(status.error())));
    co_return co_await report_agent_exit(exit, *status, tail_in, options);
  }

  auto status = std::get<1>(std::move(first));
  if (!status) {
    tail_in.reset();
    co_return std::unexpected(acp::Error::internal(wait_failure_text(status.error())));
  }
  auto reported = co_await report_agent_exit(exit, *status, tail_in, options);
  // A failed exit takes precedence over whatever the conversation would have returned.
  if (!reported) co_return reported;
  // Output written just before the exit may still be unread, so the conversation gets the grace
  // period to finish with it.
  auto ended =
      co_await async::select_biased(protocol.join_branch(), clock.sleep_for(options.grace));
  if (ended.index() == 1) {
    log::debug(kAcpProcessLogTarget,
               "protocol transport remained open after successful agent process exit; stopping it",
               {{"grace", format_grace(options.grace)}});
    co_return Result{};
  }
  auto joined = std::get<0>(std::move(ended));
  if (!joined) co_return std::unexpected(join_failure(joined.error()));
  // After a clean exit the connection's own result decides, so a protocol error still fails the
  // run.
  co_return std::move(*joined);
}

}  // namespace tessild::agent
