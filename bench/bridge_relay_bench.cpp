// The harness bridge's relay against the pipes under it, with `cat` as the
// echoing agent and an in-memory runtime link:
// - 100 MiB of 1 KiB ACP notifications through a bridge run and back,
//   against `cat | cat` on the same bytes and against the agent process
//   layer alone (the same lines, unparsed);
// - one request at a time (256 B and 64 KiB): the latency the bridge adds
//   over the process layer, p50 and p99;
// - observe_line on lines it skips, against parsing them;
// - the line sink with TRACE off, against the relay's cost per line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/process_spec.hpp"
#include "agent/running_process.hpp"
#include "base/async/task.hpp"
#include "base/log.hpp"
#include "daemon/harness_bridge.hpp"
#include "daemon/line_relay.hpp"
#include "daemon/prompt_tracker.hpp"
#include "json/reader.hpp"

namespace {

namespace asio = boost::asio;
using namespace tessild;
using Clock = std::chrono::steady_clock;

// Builds notification lines of an exact size and sends them through three routes: a shell
// pipeline, a `cat` child under the process layer, and a `cat` child under a whole bridge. The two
// latter routes are coroutines that run() drives on a local io_context, with a window of messages
// in flight for throughput and a single one for latency. The comparisons are stored as counters,
// since one iteration measures several routes. The remaining benchmarks time single steps
// directly, with no child process.
constexpr std::size_t kLine = 1024;
// BRIDGE_BENCH_MIB is a count of MiB, and the shift turns it into bytes: 100 gives 104857600. It
// is read once, during static initialization.
const std::size_t TOTAL = [] {
  const char* mib = std::getenv("BRIDGE_BENCH_MIB");
  return (mib ? std::strtoul(mib, nullptr, 10) : 100) << 20;
}();
const std::string CAT = "/bin/cat";

// Pads the text so that the whole line is exactly `size` bytes, without a line feed. For size 256
// and n 0 the head takes 67 bytes and the tail 3, which leaves 186 of padding. `size` must be at
// least head plus tail, as the subtraction is unsigned and would wrap.
std::string notification(std::size_t size, std::size_t n) {
  std::string head = R"({"jsonrpc":"2.0","method":"session/update","params":{"n":)" +
                     std::to_string(n) + R"(,"text":")";
  std::string tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Drives io until this one task has a result. It steps with run_one() because other work, such as
// the bridge's task, may stay pending on the same context, and run() would then not return. T
// can't be void, which is why the callers' coroutines return a dummy int.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      asio::detached);
  while (!out) {
    // A context that once ran out of work stays stopped, and run_one() would return at once
    // without running anything; the restart lets a rig be driven by several run() calls in turn.
    if (io.stopped()) io.restart();
    io.run_one();
  }
  return std::move(*out);
}

double cat_cat(const std::vector<std::string>& lines) {
  char path[] = "/tmp/bridge-bench-XXXXXX";
  int fd = ::mkstemp(path);
  {
    // The block closes the stream, and so flushes the file, before the clock starts.
    std::ofstream out(path);
    for (const auto& l : lines) out << l << '\n';
  }
  ::close(fd);
  // The span covers the shell's start and both `cat` processes, not the writing of the file.
  auto start = Clock::now();
  std::string command = std::string("cat ") + path + " | cat > /dev/null";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cat | cat failed\n");
  auto took = seconds(Clock::now() - start);
  std::remove(path);
  return took;
}

// The process works on io's executor, so the caller declares io first and thereby destroys it
// last.
agent::RunningAgentProcess start_cat(asio::io_context& io) {
  auto spawned = agent::spawn_agent_process(agent::new_agent_process_spec(CAT, {}, "/"));
  if (!spawned) std::abort();
  return agent::start_running_process(io.get_executor(), std::move(*spawned), {}, {},
                                      async::real_clock());
}

// The process layer alone: lines in, the same lines out.
double process_layer(const std::vector<std::string>& lines) {
  asio::io_context io;
  auto cat = start_cat(io);
  auto start = Clock::now();
  // The closure is a temporary that the coroutine refers to. It lives to the end of this full
  // expression, and run() returns within it, after the coroutine has finished.
  run(io, [&]() -> asio::awaitable<int> {
    // `sent - got` is the number of lines in flight. The first pass sends 256; after that each
    // line received makes room for one more. Sending the whole input first would queue up to 100
    // MiB before the first read.
    std::size_t sent = 0, got = 0;
    while (got < lines.size()) {
      // Keep a window in flight, as the bridge's queues do.
      while (sent < lines.size() && sent - got < 256) (void)cat.send_line(lines[sent++]);
      if (!co_await cat.next_line()) break;
      ++got;
    }
    co_return 0;
  }());
  return seconds(Clock::now() - start);
}

// Holds one running bridge and the application's ends of its link. The members are destroyed in
// reverse order, so the task and the queue ends go before the io_context. The connector captures
// `this`, so a rig has to stay at its address while the bridge can still call it.
struct BridgeRig {
  asio::io_context io;
  std::optional<async::Sender<runtime::ToRuntimeMessage>> to_bridge;
  std::optional<async::Receiver<runtime::FromRuntimeMessage>> from_bridge;
  async::Task<void> task;

  BridgeRig() {
    auto [flag, seen] = async::make_watch(false);
    (void)seen;
    daemon::BridgeOptions options{.clock = async::real_clock()};
    // Stands in for a network connection: it makes one queue for each direction, keeps `to` and
    // `from` in the rig and returns `out` and `in` as the connected link. There is no suspension
    // between the two emplace() calls, so once from_bridge is set, to_bridge is too.
    options.connector = [this](std::string,
                               std::string) -> asio::awaitable<runtime::ConnectOutcome> {
      auto [out, from] = async::make_queue<runtime::FromRuntimeMessage>();
      auto [to, in] = async::make_queue<runtime::ToRuntimeMessage>();
      to_bridge.emplace(std::move(to));
      from_bridge.emplace(std::move(from));
      co_return runtime::Connected{{std::move(out), std::move(in)}};
    };
    daemon::BridgeInputs inputs{"ws://bench/runtime/ws",
                                "tok",
                                {CAT, {}, {}},
                                "/",
                                std::make_shared<daemon::PromptTracker>(),
                                std::move(flag),
                                std::nullopt,
                                std::nullopt};
    // Spawning doesn't wait for the bridge to connect. The run() below yields to io until the
    // connector has filled from_bridge, and send() and receive() may be used only after that, as
    // they dereference the optionals unchecked.
    task = async::spawn(io.get_executor(), daemon::run_harness_bridge(std::move(inputs), options));
    // Until acp_ready.
    run(io, [&]() -> asio::awaitable<int> {
      while (!from_bridge) co_await asio::post(io, asio::use_awaitable);
      // Takes the bridge's first message off the queue, so that later receives count echoes alone.
      co_await from_bridge->receive();
      co_return 0;
    }());
  }
  // Copies the message, which lets a latency round send the same one again; that copy falls inside
  // the timed span. The overload below moves instead, for messages prepared beforehand.
  void send(const agent::acp::Message& message) { to_bridge->send(runtime::Acp{message}); }
  void send(runtime::ToRuntimeMessage&& message) { to_bridge->send(std::move(message)); }
  asio::awaitable<std::optional<runtime::FromRuntimeMessage>> receive() {
    return from_bridge->receive();
  }
};

double bridge_run(const std::vector<agent::acp::Message>& messages) {
  BridgeRig rig;
  // Made before the clock starts and moved in: making them is the
  // application's work, not the bridge's.
  std::vector<runtime::ToRuntimeMessage> link_messages;
  link_messages.reserve(messages.size());
  for (const auto& m : messages) link_messages.emplace_back(runtime::Acp{m});
  auto start = Clock::now();
  run(rig.io, [&]() -> asio::awaitable<int> {
    std::size_t sent = 0, got = 0;
    // The same window of 256 as in process_layer(), so that the two times differ by the bridge's
    // work and not by the depth of the queues.
    while (got < link_messages.size()) {
      while (sent < link_messages.size() && sent - got < 256)
        rig.send(std::move(link_messages[sent++]));
      if (!co_await rig.receive()) break;
      ++got;
    }
    co_return 0;
  }());
  return seconds(Clock::now() - start);
}

struct Percentiles {
  double p50, p99;  // microseconds
};
// Takes a copy because it sorts. Of 2000 samples, p50 is element 1000 and p99 element 1980, with
// 19 samples after it. The vector must not be empty.
Percentiles percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

Percentiles process_latency(std::size_t size, int rounds) {
  asio::io_context io;
  auto cat = start_cat(io);
  auto line = notification(size, 0);
  std::vector<double> us;
  run(io, [&]() -> asio::awaitable<int> {
    // One line at a time: the next is sent after the echo of the last has come, so no sample
    // includes waiting behind another line.
    for (int i = 0; i < rounds; ++i) {
      auto t = Clock::now();
      (void)cat.send_line(line);
      co_await cat.next_line();
      us.push_back(seconds(Clock::now() - t) * 1e6);
    }
    co_return 0;
  }());
  return percentiles(us);
}

Percentiles bridge_latency(std::size_t size, int rounds) {
  BridgeRig rig;
  // Parsed once, before the rounds, so parsing this input is not part of a sample.
  auto message = *agent::acp::parse_message(notification(size, 0));
  std::vector<double> us;
  run(rig.io, [&]() -> asio::awaitable<int> {
    for (int i = 0; i < rounds; ++i) {
      auto t = Clock::now();
      rig.send(message);
      co_await rig.receive();
      us.push_back(seconds(Clock::now() - t) * 1e6);
    }
    co_return 0;
  }());
  return percentiles(us);
}

void BM_Throughput(benchmark::State& state) {
  log::set_filter(*log::Filter::parse("warn"));
  std::size_t count = TOTAL / kLine;
  std::vector<std::string> lines;
  std::vector<agent::acp::Message> messages;
  for (std::size_t i = 0; i < count; ++i) {
    // One byte short of kLine, as the line feed is added on the way out: 1023 + 1 = 1024.
    lines.push_back(notification(kLine - 1, i));
    messages.push_back(*agent::acp::parse_message(lines.back()));
  }
  for (auto _ : state) {
    double pipes = cat_cat(lines);
    double layer = process_layer(lines);
    double bridge = bridge_run(messages);
    // Assigned, not added up, so a further iteration would overwrite these; the benchmark is
    // registered with one.
    state.counters["cat_cat_s"] = pipes;
    state.counters["process_layer_s"] = layer;
    state.counters["bridge_s"] = bridge;
    state.counters["bridge_over_cat_cat"] = bridge / pipes;
    state.counters["bridge_over_process_layer"] = bridge / layer;
  }
}
BENCHMARK(BM_Throughput)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Latency(benchmark::State& state) {
  log::set_filter(*log::Filter::parse("warn"));
  auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto layer = process_latency(size, 2000);
    auto bridge = bridge_latency(size, 2000);
    state.counters["process_p50_us"] = layer.p50;
    state.counters["process_p99_us"] = layer.p99;
    // A difference between two percentiles of separate runs, not a percentile of paired
    // differences: 90 over the bridge and 60 under it give 30 added.
    state.counters["added_p50_us"] = bridge.p50 - layer.p50;
    state.counters["added_p99_us"] = bridge.p99 - layer.p99;
  }
}
BENCHMARK(BM_Latency)->Arg(256)->Arg(64 << 10)->Iterations(1)->Unit(benchmark::kMillisecond);

// The two lines the tracker does not parse, against parsing them.
void BM_ObserveSkipped(benchmark::State& state) {
  daemon::PromptTracker tracker;
  std::string stdout_line = notification(64 << 10, 1);
  std::string stdin_line = notification(64 << 10, 2);
  for (auto _ : state) {
    tracker.observe_line(stdout_line, agent::LineDirection::Stdout);
    tracker.observe_line(stdin_line, agent::LineDirection::Stdin);
  }
}
BENCHMARK(BM_ObserveSkipped);

void BM_ParseLine(benchmark::State& state) {
  // The same length as the lines in BM_ObserveSkipped, but one line per iteration where that
  // benchmark passes two.
  std::string line = notification(64 << 10, 1);
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(line));
}
BENCHMARK(BM_ParseLine);

void BM_SinkTraceOff(benchmark::State& state) {
  // Above TRACE, so the sink is called with its trace output disabled.
  log::set_filter(*log::Filter::parse("info"));
  auto sink = daemon::log_acp_line(std::make_shared<daemon::PromptTracker>());
  std::string line = notification(kLine - 1, 1);
  for (auto _ : state) {
    sink(line, agent::LineDirection::Stdout);
    sink(line, agent::LineDirection::Stdin);
  }
}
BENCHMARK(BM_SinkTraceOff);

// The relay's own steps for one line each way.
void BM_RelayPerLine(benchmark::State& state) {
  auto [out, link] = async::make_queue<runtime::FromRuntimeMessage>();
  agent::SessionContextTracker sessions;
  std::string line = notification(kLine - 1, 1);
  auto message = *agent::acp::parse_message(line);
  for (auto _ : state) {
    daemon::relay_agent_line(line, out, sessions);
    // Drains what the relay queued, so the queue doesn't grow with the iteration count.
    benchmark::DoNotOptimize(link.try_receive());
    benchmark::DoNotOptimize(
        daemon::encode_acp_line(daemon::annotate_outgoing_request(sessions, message)));
  }
}
BENCHMARK(BM_RelayPerLine);

}  // namespace
