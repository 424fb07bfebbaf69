// Staging against its plain counterparts: SHA-256 of 64 MiB in memory
// against `sha256sum` of the same page-cached file; taking a deflated
// 64 MiB core out of its archive against the hash plus a bare zlib inflate
// of the same entry; and the peak memory of a whole staging from a
// directory mirror, above the archive and the core.
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include "proc_status.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_archive.hpp"
#include "update/release_source.hpp"
#include "update/staging.hpp"

namespace {

using namespace tessild;
namespace fs = std::filesystem;

// Registered first, so that it runs first: it stages in a forked child, and
// a fork keeps only the calling thread. Once a benchmark before it has made
// the process's spawner or its blocking workers, the child waits for those
// threads for ever.
void BM_StageReleaseMemory(benchmark::State& state);
BENCHMARK(BM_StageReleaseMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr std::size_t kSize = 64u << 20;

// Bytes that deflate to about half, like a program's code.
const std::string& core() {
  static const std::string bytes = [] {
    std::string out = "#!/bin/sh\nexit 0\n";
    std::mt19937_64 random(7);
    out.reserve(kSize);
    while (out.size() < kSize) {
      std::uint64_t word = random();
      for (int i = 0; i < 8 && out.size() < kSize; ++i, word >>= 8)
        out += static_cast<char>('a' + (word & 15));
    }
    return out;
  }();
  return bytes;
}

const std::string& archive() {
  static const std::string zip =
      test_support::make_zip({{"tessild", core(), test_support::ZipEntry::Type::File, true}});
  return zip;
}

// The same bytes as a page-cached file.
const fs::path& hashed_file() {
  static test_support::TempDir dir;
  static const fs::path path = [] {
    fs::path p = dir / "blob";
    std::ofstream(p, std::ios::binary) << std::string(kSize, 'x').replace(0, core().size(), core());
    return p;
  }();
  return path;
}

void BM_Sha256InMemory(benchmark::State& state) {
  const std::string& bytes = core();
  for (auto _ : state) benchmark::DoNotOptimize(update::sha256_hex(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Sha256InMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sumCommand(benchmark::State& state) {
  const fs::path& path = hashed_file();
  for (auto _ : state) {
    platform::SpawnOptions options;
    options.program = "/usr/bin/sha256sum";
    options.args = {path.string()};
    options.stdin_mode = options.stdout_mode = options.stderr_mode = platform::Stdio::Null;
    auto child = platform::spawn_process(options);
    if (!child) {
      state.SkipWithError(child.error().message().c_str());
      return;
    }
    auto status = child->wait();
    if (!status || !status->success()) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Sha256sumCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

// The staged core goes to tmpfs, so the disk does not count.
void BM_ExtractCoreBinary(benchmark::State& state) {
  const fs::path exe = "/dev/shm/tessild-staging-bench/tessild";
  const std::string checksum = update::sha256_hex(archive());
  for (auto _ : state) {
    auto staged = update::extract_core_binary(exe, archive(), checksum, "v2099.1.1");
    if (!staged) state.SkipWithError(staged.error().what().c_str());
  }
  fs::remove_all(exe.parent_path());
}
BENCHMARK(BM_ExtractCoreBinary)->Unit(benchmark::kMillisecond)->UseRealTime();

// The entry's raw deflate data: after the local header, its name and extra.
std::string_view deflated_entry() {
  const std::string& zip = archive();
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
  };
  std::size_t start = 30 + u16(26) + u16(28);
  return std::string_view(zip).substr(start);
}

void BM_HashPlusBareInflate(benchmark::State& state) {
  std::string out(kSize, '\0');
  const std::string_view in = deflated_entry();
  for (auto _ : state) {
    benchmark::DoNotOptimize(update::sha256_hex(archive()));
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (rc != Z_STREAM_END || z.total_out != kSize) state.SkipWithError("inflate failed");
  }
}
BENCHMARK(BM_HashPlusBareInflate)->Unit(benchmark::kMillisecond)->UseRealTime();

// One staging in a child, so that the peak is its own: MiB above the
// archive plus the core, written to a pipe.
int stage_in_child(const fs::path& mirror, const fs::path& exe) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    boost::asio::io_context io;
    auto client = update::build_release_client({update::ReleaseSource::Mirror{mirror.string()}},
                                               async::real_clock());
    update::Release release{"v2099.1.1", {}};
    auto asset = update::select_release_asset(release, client->source);
    std::uint64_t bytes = 0;
    bool ok = false;
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = status_kib("VmRSS:");
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          auto staged = co_await update::stage_release(*client, *asset, bytes, exe, release,
                                                       async::real_clock());
          ok = staged.has_value();
        },
        boost::asio::detached);
    io.run();
    const std::size_t peak = status_kib("VmHWM:");
    long over = static_cast<long>(peak - before) / 1024 -
                static_cast<long>((archive().size() + core().size()) >> 20);
    if (!ok) over = -1000;
    (void)::write(fds[1], &over, sizeof over);
    ::_exit(0);
  }
  ::close(fds[1]);
  long over = -1000;
  (void)::read(fds[0], &over, sizeof over);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return static_cast<int>(over);
}

void BM_StageReleaseMemory(benchmark::State& state) {
  test_support::TempDir dir;
  fs::create_directories(dir / "mirror");
  const std::string name = update::release_archive_name("v2099.1.1");
  std::ofstream(dir / "mirror" / name, std::ios::binary) << archive();
  std::ofstream(dir / "mirror" / (name + ".sha256")) << update::sha256_hex(archive()) << "\n";
  int worst = -1000;
  for (auto _ : state) {
    fs::remove_all(dir / "L/versions");
    int over = stage_in_child(dir / "mirror", dir / "L/tessild");
    if (over == -1000) state.SkipWithError("staging failed");
    worst = std::max(worst, over);
  }
  state.counters["MiB_over_archive_and_core"] = worst;
}

}  // namespace
