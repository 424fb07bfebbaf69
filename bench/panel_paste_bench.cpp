// A paste into the built control panel on a pseudo-terminal: the
// Quickstart's custom command input and a Config field of the App, from
// the first byte of the paste to its end drawn on the screen. The figure is
// the program's processor time; the target is under 1 s for 1 MiB.
//
// TESSILD_BENCH_PROGRAM runs another build of the program instead (an
// earlier one, for the figure beside it); `marked` 0 types the paste as
// keys, which is what a program sees that did not ask for marked pastes.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_program.hpp"
#include "panel_pty.hpp"
#include "proc_status.hpp"
#include "support/closed_port.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessild::bench::PanelPty;

// One word, so that the renderer writes it in one piece.
constexpr std::string_view kEnd = "endofthepaste";

struct Home {
  tessild::test_support::TempDir dir;
  fs::path config = dir / "home" / ".tessild" / "tessild.toml";

  explicit Home(bool paired) {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "ws");
    fs::create_directories(config.parent_path());
    fs::create_symlink(TESSILD_FAKE_ACP_AGENT, dir / "bin" / "hermes");
    std::ofstream file(config);
    file << fmt::format(
        "[harness]\ncommand = 'hermes'\nargs = ['acp']\n\n[workspace]\npath = '{}'\n",
        (dir / "ws").string());
    if (paired) {
      // The service at a closed port: the App opens unreachable.
      const auto url = fmt::format("http://127.0.0.1:{}", tessild::test_support::closed_port());
      file << fmt::format(
          "\n[tessil]\napi_url = '{0}/api'\nweb_url = '{0}/web'\n\n[credentials]\n"
          "harness_id = '0f1e2d3c-4b5a-4697-8877-665544332211'\ntoken = '{1}harness_token'\n",
          url, TESSILD_BENCH_TOKEN_PREFIX);
    }
  }

  std::vector<std::string> env() const {
    return {"HOME=" + (dir / "home").string(),
            "PATH=" + (dir / "bin").string() + ":/usr/bin:/bin",
            "LANG=C.UTF-8",
            "TERM=xterm-256color",
            "TESSILD_NO_UPDATE=1",
            tessild::bench::closed_https_proxy()};
  }
  std::vector<std::string> args() const { return {"--config", config.string()}; }
};

struct Step {
  std::string_view keys, shows;
};

// Once `ready` shows, opens the input with the steps, then pastes.
// `then` is typed right after the paste, and the figure ends once `done`
// shows.
void paste_into(benchmark::State& state, bool paired, std::string_view ready,
                std::initializer_list<Step> steps, std::string_view then = "",
                std::string_view done = kEnd) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const bool marked = state.range(1) != 0;
  std::string bytes = marked ? "\x1b[200~" : "";
  bytes.append(size, 'x');
  bytes += kEnd;
  if (marked) bytes += "\x1b[201~";
  bytes += then;
  for (auto _ : state) {
    Home home(paired);
    PanelPty panel(tessild::bench::bench_program(), home.args(), home.env(), 120, 30);
    if (!panel.read_until(ready, 10s)) {
      state.SkipWithError("the panel did not show");
      break;
    }
    panel.read_until_quiet(300ms);
    bool opened = true;
    for (auto step : steps) {
      panel.type(step.keys);
      opened = opened && panel.read_until(step.shows, 10s);
      panel.read_until_quiet(300ms);
    }
    if (!opened) {
      state.SkipWithError("the input did not open");
      break;
    }
    const auto cpu_before = panel.cpu_time();
    const auto start = PanelPty::Clock::now();
    // Written from a thread of its own: the panel draws while it reads.
    std::thread writer([&] { panel.type(bytes); });
    const bool shown = panel.read_until(done, 600s);
    writer.join();
    const auto wall = PanelPty::Clock::now() - start;
    const auto cpu = panel.cpu_time() - cpu_before;
    if (!shown) {
      state.SkipWithError("the end of the paste did not show within 600 s");
      break;
    }
    state.counters["cpu_ms"] = static_cast<double>(cpu.count());
    state.counters["wall_ms"] = std::chrono::duration<double, std::milli>(wall).count();
    state.counters["target_ms"] = 1000;
    state.counters["peak_rss_mib"] =
        static_cast<double>(proc_kib(panel.pid(), "status", "VmHWM")) / 1024.0;
    panel.type("\x03");
    (void)panel.wait();
  }
}

// Down to the custom row, Enter opens its input.
void BM_PasteIntoQuickstartCommand(benchmark::State& state) {
  paste_into(state, false, "Welcome", {{"\x1b[B\r", "hermes acp"}});
}

// The Config tab, Down to the workspace, Enter edits it: the first frame
// that shows the cursor.
void BM_PasteIntoConfigField(benchmark::State& state) {
  paste_into(state, true, "unreachable", {{"3", "Machine"}, {"\x1b[B\r", "\x1b[?25h"}});
}

// Ten million bytes, more than an input holds: Enter after the paste takes
// the command, and the figure ends once the Quickstart shows it.
void BM_TenMillionBytesIntoQuickstartCommand(benchmark::State& state) {
  paste_into(state, false, "Welcome", {{"\x1b[B\r", "hermes acp"}}, "\r", "Custom: xxxx");
}

void sizes(benchmark::internal::Benchmark* b) {
  for (long size : {1L << 10, 8L << 10, 1L << 20})
    for (long marked : {0, 1}) b->Args({size, marked});
  b->ArgNames({"bytes", "marked"})->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(BM_PasteIntoQuickstartCommand)->Apply(sizes);
BENCHMARK(BM_PasteIntoConfigField)->Apply(sizes);
BENCHMARK(BM_TenMillionBytesIntoQuickstartCommand)
    ->ArgsProduct({{10'000'000}, {0, 1}})
    ->ArgNames({"bytes", "marked"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
