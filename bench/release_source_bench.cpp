// Self-update's reading and logging against their plain counterparts:
// a 64 MiB body from the loopback fake service through read_source_bytes
// against `curl -s -o /dev/null` on the same address (written in large
// pieces, in small ones with a length, and in small chunks without one),
// the memory that read takes, and update-log appends against a plain
// open-append-write-close loop.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include "proc_status.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/memory.hpp"
#include "platform/path_lookup.hpp"
#include "platform/process.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "update/release_source.hpp"
#include "update/update_log.hpp"

namespace {

using namespace tessild;

constexpr std::size_t kBody = 64u << 20;
constexpr std::size_t kSmallPiece = 4096;
constexpr int kAppends = 10000;

// The bodies by how the server writes them; the argument of the reading
// benchmarks.
const char* const PATHS[] = {"/archive.zip", "/small-writes.zip", "/small-chunks.zip"};
const char* const PATH_LABELS[] = {"large writes", "small writes, length", "small chunks"};

// The allocator as the program sets it at its start: without it, which
// freed buffers stay resident depends on what earlier benchmarks freed.
[[maybe_unused]] const bool program_allocator = [] {
  platform::map_large_blocks(platform::kLargeBlockBytes);
  return true;
}();

// One fake for the whole program: starting it costs more than a transfer.
test_support::FakeService& fake() {
  static test_support::FakeService service(
      test_support::FAKE_SERVICE_PROGRAM,
      {.scenario = {
           {"rules",
            {{{"path", PATHS[0]}, {"fill", kBody}},
             {{"path", PATHS[1]}, {"fill", kBody}, {"piece", kSmallPiece}},
             {{"path", PATHS[2]}, {"fill", kBody}, {"piece", kSmallPiece}, {"chunked", true}}}}}});
  return service;
}

// The client's requests all run on the io_context of its first one.
boost::asio::io_context& io() {
  static boost::asio::io_context context;
  return context;
}

update::ReleaseClient& mirror_client() {
  static update::ReleaseClient client = *update::build_release_client(
      {update::ReleaseSource::Mirror{fake().url()}}, async::real_clock());
  return client;
}

update::SourceResult<std::string> read_path(const char* path, std::size_t max_bytes) {
  std::optional<update::SourceResult<std::string>> got;
  boost::asio::co_spawn(
      io(),
      [&]() -> boost::asio::awaitable<void> {
        got = co_await update::read_source_bytes(mirror_client(), fake().url(path), max_bytes);
      },
      boost::asio::detached);
  while (!got) {
    io().restart();
    io().run_one();
  }
  return std::move(*got);
}

std::size_t read_once(benchmark::State& state, const char* path = PATHS[0]) {
  auto got = read_path(path, update::kArchiveMaxBytes);
  if (!got) {
    state.SkipWithError(got.error().what().c_str());
    return 0;
  }
  return got->size();
}

void BM_ReadSourceBytes(benchmark::State& state) {
  state.SetLabel(PATH_LABELS[state.range(0)]);
  fake();  // started before the clock runs
  for (auto _ : state) {
    if (read_once(state, PATHS[state.range(0)]) != kBody) state.SkipWithError("lost bytes");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_ReadSourceBytes)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlCommand(benchmark::State& state) {
  auto curl = platform::find_on_path(
      platform::split_path_list(getenv("PATH") ? getenv("PATH") : ""), "curl");
  if (!curl) {
    state.SkipWithError("curl is not on PATH");
    return;
  }
  state.SetLabel(PATH_LABELS[state.range(0)]);
  fake();
  for (auto _ : state) {
    platform::SpawnOptions options;
    options.program = *curl;
    options.args = {"-s", "-o", "/dev/null", fake().url(PATHS[state.range(0)])};
    options.stdin_mode = options.stdout_mode = options.stderr_mode = platform::Stdio::Null;
    auto child = platform::spawn_process(options);
    if (!child) {
      state.SkipWithError(child.error().message().c_str());
      return;
    }
    auto status = child->wait();
    if (!status || status->value != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_CurlCommand)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peak resident size during one read, above what was resident before,
// as a multiple of the body.
void BM_ReadSourceBytesMemory(benchmark::State& state) {
  state.SetLabel(PATH_LABELS[state.range(0)]);
  double worst = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts over from here
    const std::size_t before = status_kib("VmRSS:");
    if (read_once(state, PATHS[state.range(0)]) != kBody) state.SkipWithError("lost bytes");
    const std::size_t peak = status_kib("VmHWM:");
    worst = std::max(worst, static_cast<double>(peak - before) * 1024 / kBody);
  }
  state.counters["growth_per_body"] = worst;
}
BENCHMARK(BM_ReadSourceBytesMemory)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

// A body without a length above the limit: the peak above what was
// resident before, as a multiple of the limit, while it is refused.
void BM_RefusedBodyMemory(benchmark::State& state) {
  constexpr std::size_t kLimit = kBody / 2 + 12345;
  double worst = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = status_kib("VmRSS:");
    if (read_path(PATHS[2], kLimit)) state.SkipWithError("not refused");
    const std::size_t peak = status_kib("VmHWM:");
    worst = std::max(worst, static_cast<double>(peak - before) * 1024 / kLimit);
  }
  state.counters["growth_per_limit"] = worst;
}
BENCHMARK(BM_RefusedBodyMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UpdateLogAppends(benchmark::State& state) {
  test_support::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  for (auto _ : state) {
    for (int i = 0; i < kAppends; ++i)
      update::append_update_log(
          update::log_event::Check{"v2026.11.10.1", "v2026.12.1", update::CheckOutcome::UpToDate});
  }
}
BENCHMARK(BM_UpdateLogAppends)->Unit(benchmark::kMillisecond);

void BM_PlainAppendLoop(benchmark::State& state) {
  // The same place as the update log's, so the path costs the same to walk.
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / ".tessild/logs");
  const std::string path = (dir / ".tessild/logs/update.log").string();
  const std::string line =
      R"({"time":"2026-11-10T08:15:30.123+01:00","event":"check","current":"v2026.11.10.1",)"
      R"("latest":"v2026.12.1","outcome":"up_to_date"})"
      "\n";
  for (auto _ : state) {
    for (int i = 0; i < kAppends; ++i) {
      int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, line.data(), line.size()) < 0) state.SkipWithError("write failed");
      ::close(fd);
    }
  }
}
BENCHMARK(BM_PlainAppendLoop)->Unit(benchmark::kMillisecond);

}  // namespace
