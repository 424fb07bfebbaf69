#include "agent/running_process.hpp"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "agent/stream_lines.hpp"
#include "base/async/line_queue.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/queue.hpp"
#include "base/async/select.hpp"
#include "base/async/watch.hpp"
#include "base/random.hpp"
#include "platform/process_io.hpp"

namespace tessild::agent {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr auto kNothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadBuffer = 64 << 10;
constexpr std::size_t kWriteBatch = 64 << 10;
// Line strings the holder gives back are kept up to this many, each up to
// this size; the rest are freed.
constexpr std::size_t kSpareLines = 64;
constexpr std::size_t kSpareLineBytes = std::size_t{8} << 10;

}  // namespace

struct RunningAgentProcess::State {
  State(const asio::any_io_executor& executor, const platform::ChildProcess& child,
        async::Clock& run_clock)
      : strand(asio::make_strand(executor)),
        stdout_pipe(strand),
        stdin_pipe(strand),
        stderr_pipe(strand),
        exit_watch(strand, child),
        clock(&run_clock) {}

  // The three tasks run here; the pipes are touched nowhere else.
  asio::strand<asio::any_io_executor> strand;
  asio::posix::stream_descriptor stdout_pipe;
  asio::posix::stream_descriptor stdin_pipe;
  asio::posix::stream_descriptor stderr_pipe;
  // The lines for the holder; the end of the output drops the sender. Not
  // an Asio channel: Boost 1.81's channels refuse sends for good after a
  // cancelled receive, and the holder's waits are abandoned all the time.
  std::pair<async::Sender<std::string>, async::Receiver<std::string>> output_queue =
      async::make_queue<std::string>();
  std::optional<async::Sender<std::string>> output{std::move(output_queue.first)};
  async::Receiver<std::string>& lines = output_queue.second;
  // The lines for standard input, bounded by limits.stdin_queue_bytes: a
  // slow agent never stalls the holder. The writer closes the queue when it
  // ends.
  async::LineQueue stdin_lines{kWriteBatch};
  // The rendered tail, once the stderr reader has ended.
  std::pair<async::OneshotSender<std::string>, async::OneshotReceiver<std::string>> stderr_done =
      async::make_oneshot<std::string>();
  RunningLimits limits;
  std::atomic<bool> stdout_stop{false};
  // The bytes of the lines read and not handed out yet, and the reader's
  // wake-up once they fall below limits.stdout_queue_bytes or it stops.
  std::atomic<std::size_t> stdout_held{0};
  async::detail::Notifier stdout_room;
  std::atomic<bool> stdin_stop{false};
  std::atomic<bool> stderr_stop{false};
  std::atomic<bool> exit_stop{false};
  LineSink sink;
  std::string pending_stdout;
  // Line strings the holder gave back, for the stdout reader to fill again.
  std::mutex spare_mutex;
  async::Ring<std::string> spare_lines;
  // Used by the exit task only.
  platform::ExitWatch exit_watch;
  async::Clock* clock;
  // A new version whenever the child may have ended: once when the watch
  // turns readable, or on every poll without one. The holder then asks the
  // child, so a wait for the exit is a check a select can make.
  std::pair<async::WatchSender<bool>, async::WatchReceiver<bool>> exit_hint =
      async::make_watch(false);
};

namespace {

using State = RunningAgentProcess::State;

// Once per read: the strings the holder gave back since, if the reader
// has used up its own.
void take_spare_lines(State& s, async::Ring<std::string>& spares) {
  if (!spares.empty()) return;
  std::lock_guard lock(s.spare_mutex);
  spares.swap(s.spare_lines);
}

// A string for the next line: a spare when there is one.
std::string spare_line(async::Ring<std::string>& spares) {
  if (spares.empty()) return {};
  std::string line = std::move(spares.front());
  spares.pop_front();
  return line;
}

void deliver_stdout_line(State& s, std::string raw) {
  auto line = frame_stdout_line(std::move(raw));
  if (!line) return;
  s.sink(*line, LineDirection::Stdout);
  if (!s.output) return;
  const std::size_t size = line->size();
  s.stdout_held.fetch_add(size, std::memory_order_acq_rel);
  if (!s.output->send(std::move(*line))) s.stdout_held.fetch_sub(size, std::memory_order_acq_rel);
}

asio::awaitable<void> stdout_task(std::shared_ptr<State> s) {
  std::string pending = std::move(s->pending_stdout);
  for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
    std::string line = pending.substr(0, nl + 1);
    pending.erase(0, nl + 1);
    deliver_stdout_line(*s, std::move(line));
  }
  auto buffer = std::make_unique<char[]>(kReadBuffer);
  std::size_t begin = 0, end = 0;
  const std::size_t cap = s->limits.stdout_line_bytes;
  async::Ring<std::string> spares;
  // Inside a line over the cap: its bytes go until its line feed.
  bool dropping = false;
  auto drop_line = [&] {
    warn_stdout_line_dropped(cap);
    std::string().swap(pending);
  };
  const std::size_t room = s->limits.stdout_queue_bytes;
  while (!s->stdout_stop) {
    if (begin == end) {
      for (;;) {
        const auto seen = s->stdout_room.epoch();
        if (s->stdout_held.load(std::memory_order_acquire) < room || s->stdout_stop) break;
        co_await s->stdout_room.wait(seen);
      }
      if (s->stdout_stop) break;
      auto [ec, n] = co_await s->stdout_pipe.async_read_some(
          asio::buffer(buffer.get(), kReadBuffer), kNothrow);
      if (ec == asio::error::eof) {
        if (!pending.empty()) deliver_stdout_line(*s, std::move(pending));
        break;
      }
      if (ec) break;  // a read error or a stop; the partial line goes
      begin = 0;
      end = n;
      take_spare_lines(*s, spares);
    }
    const char* from = buffer.get() + begin;
    auto* nl = static_cast<const char*>(std::memchr(from, '\n', end - begin));
    if (!nl) {
      if (!dropping && pending.size() + (end - begin) > cap) {
        drop_line();
        dropping = true;
      }
      if (!dropping) pending.append(from, end - begin);
      begin = end;
      continue;
    }
    std::size_t len = static_cast<std::size_t>(nl - from) + 1;
    if (dropping || pending.size() + len - 1 > cap) {
      if (!dropping) drop_line();
      dropping = false;
      begin += len;
      continue;
    }
    std::string line;
    if (pending.empty()) {
      line = spare_line(spares);
      line.assign(from, len);
    } else {
      pending.append(from, len);
      line = std::exchange(pending, std::string());
    }
    begin += len;
    deliver_stdout_line(*s, std::move(line));
  }
  s->output.reset();
}

// Each line of the batch, without its line feed, to the sink.
void sink_stdin_lines(const State& s, std::string_view batch, async::Ring<std::size_t>& lengths) {
  for (std::size_t at = 0; !lengths.empty(); lengths.pop_front()) {
    s.sink(batch.substr(at, lengths.front() - 1), LineDirection::Stdin);
    at += lengths.front();
  }
}

asio::awaitable<void> stdin_task(std::shared_ptr<State> s) {
  std::string batch;
  async::Ring<std::size_t> lengths;
  for (;;) {
    co_await s->stdin_lines.ready();
    if (s->stdin_stop) break;
    // What was queued meanwhile goes in the same write: a write per line
    // costs a burst a system call per line.
    if (!s->stdin_lines.take(batch, lengths)) break;  // closed
    sink_stdin_lines(*s, batch, lengths);
    auto [write_ec, n] = co_await asio::async_write(s->stdin_pipe, asio::buffer(batch), kNothrow);
    if (write_ec) break;
    if (batch.capacity() > async::LineQueue::kKeptBytes) std::string().swap(batch);
  }
  // From here on send_line fails.
  s->stdin_lines.close();
  error_code ignored;
  s->stdin_pipe.close(ignored);
}

asio::awaitable<void> stderr_task(std::shared_ptr<State> s) {
  StderrTail tail;
  StderrLine line;
  auto buffer = std::make_unique<char[]>(kReadBuffer);
  while (!s->stderr_stop) {
    auto [ec, n] =
        co_await s->stderr_pipe.async_read_some(asio::buffer(buffer.get(), kReadBuffer), kNothrow);
    if (ec) break;  // the end, a stop, or a read error that nobody needs
    std::string_view bytes(buffer.get(), n);
    tail.push(bytes);
    if (s->sink) feed_stderr_bytes(line, bytes, s->sink);
  }
  if (s->sink) finish_stderr_line(line, s->sink);
  (void)s->stderr_done.first.send(tail.render());
}

// One hint once the watch is sure the child ended; while it polls, one on
// every tick, and the holder looks again. A cancel ends the task by its
// throw.
asio::awaitable<void> exit_task(std::shared_ptr<State> s) {
  while (!s->exit_stop) {
    bool ended = co_await s->exit_watch.changed();
    s->exit_hint.first.send(true);
    if (ended) co_return;
  }
}

void stop_reader(const std::shared_ptr<State>& s, std::atomic<bool>& flag,
                 asio::posix::stream_descriptor State::*pipe) {
  flag = true;
  asio::post(s->strand, [s, pipe] {
    error_code ignored;
    ((*s).*pipe).cancel(ignored);
  });
}

// The reader may wait for room rather than on the pipe.
void stop_stdout_reader(const std::shared_ptr<State>& s) {
  stop_reader(s, s->stdout_stop, &State::stdout_pipe);
  s->stdout_room.notify_all();
}

void stop_writer(const std::shared_ptr<State>& s) {
  s->stdin_stop = true;
  asio::post(s->strand, [s] {
    s->stdin_lines.close();
    error_code ignored;
    s->stdin_pipe.cancel(ignored);
  });
}

}  // namespace

class RunningAccess {
 public:
  static bool has_output(RunningAgentProcess& p) { return !p.taken_.empty() || p.output_ended_; }

  // True once the child has ended (or cannot be asked); asks it only after
  // a hint, so a check per line costs no system call.
  static bool exit_ready(RunningAgentProcess& p) {
    if (p.exit_seen_) return true;
    auto& hint = p.state_->exit_hint.second;
    if (!hint.has_changed()) return false;
    (void)hint.borrow_and_update();
    auto status = p.child_.try_wait();
    p.exit_seen_ = !status || *status;
    return p.exit_seen_;
  }

  static ExitResult exit_result(RunningAgentProcess& p) {
    auto status = p.child_.try_wait();
    if (!status) return std::unexpected(status.error());
    return **status;
  }

  // The exit as a select branch; a losing one loses nothing.
  static async::Branch<ExitResult> exit_branch(RunningAgentProcess& p) {
    return async::checked_branch<ExitResult>([&p] { return exit_result(p); }, exit_readiness(p));
  }

  static async::Readiness exit_readiness(RunningAgentProcess& p) {
    auto ready = p.state_->exit_hint.second.readiness();
    ready.check = [&p] { return exit_ready(p); };
    return ready;
  }

  static async::Readiness output_readiness(RunningAgentProcess& p) {
    auto ready = p.state_->lines.readiness();
    ready.check = [&p, queued = std::move(ready.check)]() mutable {
      return has_output(p) || queued();
    };
    return ready;
  }

  // Takes what is queued into the holder's own list, so an abandoned wait
  // loses nothing.
  static asio::awaitable<void> receive_into_peek(RunningAgentProcess& p) {
    co_await p.state_->lines.ready();
    try_peek(p);
  }

  // Everything queued comes over under one lock: a lock per line costs a
  // burst as much as framing it.
  static bool try_peek(RunningAgentProcess& p) {
    if (!p.taken_.empty() || p.output_ended_) return true;
    give_spare_lines(p);
    auto got = p.state_->lines.try_receive_all(p.taken_);
    if (!got && got.error() == async::TryRecvError::Closed) p.output_ended_ = true;
    return !p.taken_.empty() || p.output_ended_;
  }

  // The lines given back go to the reader once it has taken the last ones.
  static void give_spare_lines(RunningAgentProcess& p) {
    if (p.returned_.empty()) return;
    auto& s = *p.state_;
    std::lock_guard lock(s.spare_mutex);
    if (s.spare_lines.empty()) s.spare_lines.swap(p.returned_);
  }

  // The oldest line taken, or nothing when none is.
  static std::optional<std::string> pop(RunningAgentProcess& p) {
    if (p.taken_.empty()) return std::nullopt;
    std::string line = std::move(p.taken_.front());
    p.taken_.pop_front();
    auto& s = *p.state_;
    const std::size_t before = s.stdout_held.fetch_sub(line.size(), std::memory_order_acq_rel);
    const std::size_t room = s.limits.stdout_queue_bytes;
    if (before >= room && before - line.size() < room) s.stdout_room.notify_all();
    return line;
  }

  static std::optional<AgentEvent> take_output(RunningAgentProcess& p) {
    if (auto line = pop(p)) return agent_event::Line{std::move(*line)};
    if (p.output_ended_) return agent_event::OutputClosed{};
    return std::nullopt;
  }
};

RunningAgentProcess::RunningAgentProcess(std::shared_ptr<State> state, platform::ChildProcess child)
    : state_(std::move(state)), child_(std::move(child)) {}

RunningAgentProcess::RunningAgentProcess(RunningAgentProcess&& other) noexcept = default;

RunningAgentProcess& RunningAgentProcess::operator=(RunningAgentProcess&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    child_ = std::move(other.child_);
    taken_ = std::move(other.taken_);
    returned_ = std::move(other.returned_);
    output_ended_ = other.output_ended_;
    exit_seen_ = other.exit_seen_;
  }
  return *this;
}

RunningAgentProcess::~RunningAgentProcess() {
  release();
}

pid_t RunningAgentProcess::pid() const {
  return child_.pid();
}

void RunningAgentProcess::release() {
  if (!state_) return;
  auto s = std::move(state_);
  stop_stdout_reader(s);
  stop_reader(s, s->stderr_stop, &State::stderr_pipe);
  stop_writer(s);
  s->lines.close();
  s->exit_stop = true;
  asio::post(s->strand, [s] { s->exit_watch.cancel(); });
  // Kills the group, then reaps the leader.
  child_ = platform::ChildProcess();
}

RunningAgentProcess start_running_process(asio::any_io_executor executor,
                                          SpawnedAgentProcess spawned, LineSink sink,
                                          RunningLimits limits, async::Clock& clock) {
  auto s = std::make_shared<State>(executor, spawned.child, clock);
  s->sink = std::move(sink);
  s->limits = limits;
  s->pending_stdout = std::move(spawned.pending_stdout);
  s->stdout_pipe.assign(spawned.stdout_pipe.release());
  s->stdin_pipe.assign(spawned.stdin_pipe.release());
  s->stderr_pipe.assign(spawned.stderr_pipe.release());
  asio::co_spawn(s->strand, exit_task(s), asio::detached);
  asio::co_spawn(s->strand, stdout_task(s), asio::detached);
  asio::co_spawn(s->strand, stdin_task(s), asio::detached);
  asio::co_spawn(s->strand, stderr_task(s), asio::detached);
  return RunningAgentProcess(std::move(s), std::move(spawned.child));
}

void RunningAgentProcess::kill() {
  kill_agent_process(child_);
}

void RunningAgentProcess::stop_reading_output() {
  if (state_) stop_stdout_reader(state_);
}

namespace {

// The two ways send_line refuses a line.
enum class StdinRefusal { WriterStopped = 1, QueueFull = 2 };

std::error_code stdin_refusal(StdinRefusal why) {
  class Category : public std::error_category {
   public:
    const char* name() const noexcept override { return "tessild::agent::process"; }
    std::string message(int value) const override {
      if (value == static_cast<int>(StdinRefusal::QueueFull))
        return "the agent's stdin queue is full";
      return "the agent's stdin writer stopped";
    }
  };
  static const Category category;
  return {static_cast<int>(why), category};
}

}  // namespace

std::error_code stdin_writer_stopped() {
  return stdin_refusal(StdinRefusal::WriterStopped);
}

std::error_code stdin_queue_full() {
  return stdin_refusal(StdinRefusal::QueueFull);
}

namespace {

std::expected<void, std::error_code> sent(std::expected<void, async::LineQueue::Refusal> queued) {
  if (queued) return {};
  if (queued.error() == async::LineQueue::Refusal::Full) return std::unexpected(stdin_queue_full());
  return std::unexpected(stdin_writer_stopped());
}

}  // namespace

std::expected<void, std::error_code> RunningAgentProcess::send_line(std::string_view line) {
  // One line always fits into an empty queue, however long.
  return sent(state_->stdin_lines.push(line, state_->limits.stdin_queue_bytes));
}

std::expected<void, std::error_code> RunningAgentProcess::send_line_taking(std::string& line) {
  return sent(state_->stdin_lines.push_taking(line, state_->limits.stdin_queue_bytes));
}

void RunningAgentProcess::reuse_line(std::string line) {
  if (line.capacity() > kSpareLineBytes || returned_.size() >= kSpareLines) return;
  line.clear();
  returned_.push_back(std::move(line));
}

asio::awaitable<std::optional<std::string>> RunningAgentProcess::next_line() {
  // A queued line is taken without a round through the scheduler.
  if (!RunningAccess::try_peek(*this)) co_await RunningAccess::receive_into_peek(*this);
  co_return RunningAccess::pop(*this);
}

std::optional<AgentEvent> RunningAgentProcess::try_next_event() {
  auto exited = [&]() -> std::optional<AgentEvent> {
    if (!RunningAccess::exit_ready(*this)) return std::nullopt;
    return agent_event::Exited{RunningAccess::exit_result(*this)};
  };
  // Neither source may starve the other.
  if (random_coin()) {
    if (RunningAccess::try_peek(*this)) return RunningAccess::take_output(*this);
    return exited();
  }
  if (auto e = exited()) return e;
  if (RunningAccess::try_peek(*this)) return RunningAccess::take_output(*this);
  return std::nullopt;
}

async::Branch<AgentEvent> RunningAgentProcess::next_event_branch() {
  return async::checked_branch<AgentEvent>([this] { return *try_next_event(); },
                                           RunningAccess::output_readiness(*this),
                                           RunningAccess::exit_readiness(*this));
}

asio::awaitable<AgentEvent> RunningAgentProcess::next_event() {
  auto branch = next_event_branch();
  auto got = co_await async::select(std::move(branch));
  co_return std::get<0>(std::move(got));
}

asio::awaitable<ExitResult> RunningAgentProcess::wait_exit(std::chrono::milliseconds limit) {
  auto& clock = *state_->clock;
  auto first =
      co_await async::select_biased(RunningAccess::exit_branch(*this), clock.sleep_for(limit));
  if (auto* status = std::get_if<0>(&first)) co_return std::move(*status);
  co_return std::unexpected(std::make_error_code(std::errc::timed_out));
}

std::string exit_report(const platform::ExitStatus& status, std::string_view tail) {
  if (tail.empty()) return fmt::format("Process exited with {}", status.text());
  return fmt::format("Process exited with {}: {}", status.text(), tail);
}

asio::awaitable<std::expected<void, acp::Error>> RunningAgentProcess::stop(
    platform::ExitStatus status, std::chrono::milliseconds stderr_grace) && {
  return stop_owned(std::move(*this), std::move(status), stderr_grace);
}

asio::awaitable<std::expected<void, acp::Error>> RunningAgentProcess::stop_owned(
    RunningAgentProcess process, platform::ExitStatus status,
    std::chrono::milliseconds stderr_grace) {
  auto s = process.state_;
  process.kill();
  stop_stdout_reader(s);
  stop_writer(s);
  if (status.success()) {
    process.release();
    co_return std::expected<void, acp::Error>{};
  }
  auto first = co_await async::select_biased(s->stderr_done.second.receive_branch(),
                                             s->clock->sleep_for(stderr_grace));
  std::string tail;
  if (auto* text = std::get_if<0>(&first); text && *text) tail = std::move(**text);
  process.release();
  co_return std::unexpected(acp::Error::internal(exit_report(status, tail)));
}

}  // namespace tessild::agent
