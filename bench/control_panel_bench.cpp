// The built control panel on a pseudo-terminal: from exec to the first
// Quickstart frame, and from q to its exit, each beside a `tessild inspect`
// of the same file; what it writes and spends while the Quickstart waits;
// and what it holds after 30 s of idle serving against the fake service.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "panel_pty.hpp"
#include "proc_status.hpp"
#include "served_file.hpp"
#include "support/serving_scenario.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessild::bench::PanelPty;
using tessild::test_support::Json;
using Clock = std::chrono::steady_clock;

// A word of the Quickstart's first line; a single word, as the renderer
// may move the cursor over blanks.
constexpr std::string_view kQuickstartText = "Welcome";
// The header once the serving core streams events.
constexpr std::string_view kServingText = "SSE";

// A home with a file that has no credentials, so the panel opens on the
// Quickstart, and a PATH of fakes, so that detection finds one agent and no
// real npm.
struct Unpaired {
  tessild::test_support::TempDir dir;
  fs::path config = dir / "home" / ".tessild" / "tessild.toml";

  Unpaired() {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "ws");
    fs::create_directories(config.parent_path());
    fs::create_symlink(TESSILD_FAKE_ACP_AGENT, dir / "bin" / "hermes");
    fs::create_symlink(TESSILD_FAKE_NPM, dir / "bin" / "npm");
    std::ofstream(config) << fmt::format(
        "# The operator's own comment.\n[harness]\ncommand = 'hermes'\nargs = ['acp']\n\n"
        "[workspace]\npath = '{}'\n",
        (dir / "ws").string());
  }

  std::vector<std::string> env() const {
    return {"HOME=" + (dir / "home").string(), "PATH=" + (dir / "bin").string() + ":/usr/bin:/bin",
            "LANG=C.UTF-8", "TERM=xterm-256color", tessild::bench::closed_https_proxy()};
  }
  std::vector<std::string> panel_args() const { return {"--config", config.string()}; }
  std::vector<std::string> inspect_args() const { return {"inspect", "--config", config.string()}; }
};

Unpaired& unpaired() {
  static Unpaired u;
  return u;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One `tessild inspect` of the file on the same kind of terminal, to its
// exit.
double inspect_once(const Unpaired& u) {
  const auto start = Clock::now();
  PanelPty inspect(TESSILD_PROGRAM, u.inspect_args(), u.env());
  inspect.read_to_end(10s);
  (void)inspect.wait();
  return ms_since(start);
}

// The median of a few runs of `inspect`, taken once for every benchmark.
double inspect_ms() {
  static const double median = [] {
    std::vector<double> runs;
    for (int i = 0; i < 21; ++i) runs.push_back(inspect_once(unpaired()));
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  }();
  return median;
}

void report_ratio(benchmark::State& state, double total_ms, double target) {
  const double mean = total_ms / static_cast<double>(state.iterations());
  state.counters["mean_ms"] = mean;
  state.counters["inspect_ms"] = inspect_ms();
  state.counters["ratio"] = mean / inspect_ms();
  state.counters["target"] = target;
}

void BM_InspectSameFile(benchmark::State& state) {
  auto& u = unpaired();
  for (auto _ : state) inspect_once(u);
  state.counters["median_ms"] = inspect_ms();
}

void BM_ExecToFirstQuickstartFrame(benchmark::State& state) {
  auto& u = unpaired();
  (void)inspect_ms();
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    PanelPty panel(TESSILD_PROGRAM, u.panel_args(), u.env());
    if (!panel.read_until(kQuickstartText, 10s)) {
      state.SkipWithError("no Quickstart within 10 s");
      break;
    }
    total += ms_since(start);
    state.PauseTiming();
    panel.type("q");
    (void)panel.wait();
    state.ResumeTiming();
  }
  if (!state.error_occurred()) report_ratio(state, total, 5);
}

void BM_QuitUnpaired(benchmark::State& state) {
  auto& u = unpaired();
  (void)inspect_ms();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PanelPty panel(TESSILD_PROGRAM, u.panel_args(), u.env());
    const bool shown = panel.read_until(kQuickstartText, 10s);
    panel.read_until_quiet(50ms);
    state.ResumeTiming();
    if (!shown) {
      state.SkipWithError("no Quickstart within 10 s");
      break;
    }
    const auto start = Clock::now();
    panel.type("q");
    const int status = panel.wait();
    total += ms_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("q did not end the panel with 0");
      break;
    }
  }
  if (!state.error_occurred()) report_ratio(state, total, 2);
}

// The Quickstart waiting for a key: nothing to redraw, nothing to spend.
void BM_QuickstartIdle(benchmark::State& state) {
  auto& u = unpaired();
  const auto idle = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    PanelPty panel(TESSILD_PROGRAM, u.panel_args(), u.env());
    if (!panel.read_until(kQuickstartText, 10s)) {
      state.SkipWithError("no Quickstart within 10 s");
      break;
    }
    // The rest of the first frame, which may come in more than one read.
    panel.read_until_quiet(100ms);
    const std::size_t frame = panel.output().size();
    const auto cpu_before = panel.cpu_time();
    const std::size_t written = panel.read_for(idle);
    const auto cpu = panel.cpu_time() - cpu_before;
    const double share = std::chrono::duration<double>(cpu) / idle;
    state.counters["first_frame_bytes"] = static_cast<double>(frame);
    state.counters["bytes_after_frame"] = static_cast<double>(written);
    state.counters["cpu_ms"] = static_cast<double>(cpu.count());
    state.counters["cpu_percent"] = share * 100;
    panel.type("q");
    (void)panel.wait();
    if (written > 0 || share > 0.01) {
      const std::string error = fmt::format(
          "idle Quickstart wrote {} bytes and spent {:.2f}% of a core", written, share * 100);
      state.SkipWithError(error.c_str());
    }
  }
}

// A paired file against the fake service, with the dashboard's reads
// answered.
struct Served : tessild::bench::ServedFile {
  Served() : ServedFile(rules()) {
    fs::create_directories(dir / "bin");
    fs::create_symlink(TESSILD_FAKE_NPM, dir / "bin" / "npm");
  }

  static Json rules() {
    Json rules = tessild::test_support::serving_core_rules();
    rules.push_back(
        {{"method", "GET"}, {"prefix", "/storage/harnesses/me/sessions"}, {"body", "[]"}});
    return rules;
  }

  std::vector<std::string> env() const {
    return {"HOME=" + dir.path().string(), "PATH=" + (dir / "bin").string() + ":/usr/bin:/bin",
            "LANG=C.UTF-8", "TERM=xterm-256color", tessild::bench::closed_https_proxy()};
  }
};

void BM_RssAfterIdleServing(benchmark::State& state) {
  Served s;
  for (auto _ : state) {
    PanelPty panel(TESSILD_PROGRAM, {"--config", s.config.string()}, s.env());
    if (!panel.read_until(kServingText, 10s)) {
      state.SkipWithError("the panel did not start serving within 10 s");
      break;
    }
    panel.read_for(30s);
    // What it holds of its own; the resident size, which counts the shared
    // libraries in full, is a counter beside it.
    const auto held = HeldMemory::of(panel.pid());
    held.count(state);
    panel.type("q");
    (void)panel.wait();
    // Its proportional size is mostly the pages of its own program, which
    // the panel's drawing reaches more of than serving does: 12 MiB.
    if (auto error = held.above(4 * 1024, 12 * 1024, 4); !error.empty())
      state.SkipWithError(error.c_str());
  }
}

// Fixed counts: the paused start of each run is most of its time, which
// the library's own count would not see.
BENCHMARK(BM_InspectSameFile)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ExecToFirstQuickstartFrame)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_QuitUnpaired)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_QuickstartIdle)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RssAfterIdleServing)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
