// 100 MiB of 1 KiB lines from a child's standard output: through a
// RunningAgentProcess to a line sink, against a plain read loop over the
// same kind of pipe from the same kind of child.
#include <unistd.h>

#include <atomic>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/running_process.hpp"
#include "platform/process.hpp"

namespace {

// Each benchmark iteration starts one shell child, drains its output and compares what arrived
// with kTotal, so a short stream ends in an error instead of a good figure. The first drives an
// io_context by hand until a coroutine has read the last line; the second blocks in read(). Both
// take their child's command from producer_args(), which keeps the byte streams equal.
constexpr std::size_t kTotal = 100u << 20;
// Counts the line feed. kTotal divides by it evenly, 104857600 / 1024 = 102400, so `head` cuts the
// stream at the end of a line.
constexpr std::size_t kLine = 1024;

std::vector<std::string> producer_args() {
  // `yes` adds the line feed: 1023 bytes of text and one "\n" per line.
  return {"-c", "yes " + std::string(kLine - 1, 'x') + " | head -c " + std::to_string(kTotal)};
}

void BM_RunningAgentProcess(benchmark::State& state) {
  using namespace tessild;
  for (auto _ : state) {
    boost::asio::io_context io;
    // Declared outside the inner block, because the sink holds a reference to it and must be gone
    // before it is.
    std::atomic<std::size_t> sink_bytes{0};
    std::size_t lines = 0;
    {
      auto spawned = agent::spawn_agent_process(
          agent::new_agent_process_spec("/bin/sh", producer_args(), "/"));
      if (!spawned) {
        state.SkipWithError(spawned.error().what().c_str());
        return;
      }
      auto process = agent::start_running_process(
          io.get_executor(), std::move(*spawned),
          agent::LineSink([&](std::string_view line, agent::LineDirection) {
            // The line comes without its feed, so 1023 + 1 restores the 1024 bytes written.
            sink_bytes.fetch_add(line.size() + 1, std::memory_order_relaxed);
          }),
          {}, async::real_clock());
      bool done = false;
      boost::asio::co_spawn(
          io,
          [&]() -> boost::asio::awaitable<void> {
            while (auto line = co_await process.next_line()) ++lines;
            done = true;
          },
          boost::asio::detached);
      while (!done) io.run_one();
    }
    if (sink_bytes != kTotal || lines != kTotal / kLine) state.SkipWithError("lost bytes");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_PlainReadLoop(benchmark::State& state) {
  using namespace tessild;
  std::vector<char> buffer(8192);
  for (auto _ : state) {
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = producer_args();
    auto child = platform::spawn_process(options);
    if (!child) {
      state.SkipWithError(child.error().message().c_str());
      return;
    }
    auto out = child->take_stdout();
    std::size_t total = 0;
    for (;;) {
      ssize_t n = ::read(out.get(), buffer.data(), buffer.size());
      // Zero is the end of the stream and a negative value an error; both leave the loop, and the
      // total tells them apart.
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(buffer.data());
    if (total != kTotal) state.SkipWithError("lost bytes");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

}  // namespace

BENCHMARK(BM_PlainReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunningAgentProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
