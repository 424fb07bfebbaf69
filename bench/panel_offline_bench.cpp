// The built control panel, paired and serving, on a machine whose service
// refuses connections: a failed dashboard refresh is due again on every
// tick, and each refresh used to start `ps` first. Measured over five
// minutes of idle: the CPU of the panel and the children it reaped, and the
// `ps` starts. Then a service whose sessions answer is above the panel's
// limit, over 30 s: the CPU and the dashboard requests. With
// TESSILD_BENCH_BASELINE naming another build of the program, that one is
// measured in the same run, beside it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "panel_pty.hpp"
#include "proc_status.hpp"
#include "support/closed_port.hpp"
#include "support/fake_service.hpp"
#include "support/serving_scenario.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessild::bench::PanelPty;

constexpr auto kIdle = 5min;
constexpr auto kOversizedIdle = 30s;

// A paired file whose service addresses meet a closed port, and a `ps` on
// PATH that counts its starts before it lists.
struct Offline {
  tessild::test_support::TempDir dir;
  fs::path config = dir / "home" / ".tessild" / "tessild.toml";
  fs::path starts = dir / "ps.starts";

  Offline() {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "ws");
    fs::create_directories(config.parent_path());
    fs::create_symlink(TESSILD_FAKE_NPM, dir / "bin" / "npm");
    {
      std::ofstream ps(dir / "bin" / "ps");
      ps << "#!/bin/sh\necho >> '" << starts.string() << "'\nexec /bin/ps \"$@\"\n";
    }
    fs::permissions(dir / "bin" / "ps", fs::perms::owner_all);
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(tessild::test_support::closed_port());
    std::ofstream(config) << fmt::format(
        "[harness]\ncommand = '{}'\nargs = ['answer', 'initialize', '{{}}']\n\n"
        "[workspace]\npath = '{}'\n\n[tessil]\napi_url = '{}/api'\nstorage_url = '{}/storage'\n"
        "web_url = '{}/web'\n\n[credentials]\nharness_id = '{}'\ntoken = '{}'\n",
        TESSILD_FAKE_ACP_AGENT, (dir / "ws").string(), closed, closed, closed,
        tessild::test_support::kServedHarnessId, TESSILD_BENCH_TOKEN_PREFIX "bench_token");
  }

  std::vector<std::string> env() const {
    return {"HOME=" + (dir / "home").string(), "PATH=" + (dir / "bin").string() + ":/usr/bin:/bin",
            "LANG=C.UTF-8", "TERM=xterm-256color", tessild::bench::closed_https_proxy()};
  }

  long ps_starts() const {
    std::ifstream in(starts);
    long lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }
};

// The process's own CPU and that of the children it has reaped.
std::chrono::milliseconds cpu_with_children(pid_t pid) {
  return proc_cpu_time(pid, true);
}

struct Idle {
  double cpu_percent = 0;
  long ps_starts = 0;
  double ps_per_3s = 0;
};

// From the first frame of the App, 30 s of idle, then q.
std::optional<Idle> idle_once(const std::string& program) {
  Offline o;
  PanelPty panel(program, {"--config", o.config.string()}, o.env());
  if (!panel.read_until("refresh failed", 10s)) return std::nullopt;
  panel.read_until_quiet(100ms);
  const auto cpu_before = cpu_with_children(panel.pid());
  const long ps_before = o.ps_starts();
  panel.read_for(kIdle);
  const auto cpu = cpu_with_children(panel.pid()) - cpu_before;
  const long ps = o.ps_starts() - ps_before;
  panel.type("q");
  (void)panel.wait();
  return Idle{std::chrono::duration<double>(cpu) / kIdle * 100, ps,
              static_cast<double>(ps) * 3.0 / std::chrono::duration<double>(kIdle).count()};
}

void BM_IdleWithTheServiceUnreachable(benchmark::State& state) {
  const char* baseline = std::getenv("TESSILD_BENCH_BASELINE");
  for (auto _ : state) {
    auto now = idle_once(TESSILD_PROGRAM);
    if (!now) {
      state.SkipWithError("the panel showed no failed refresh within 10 s");
      break;
    }
    state.counters["cpu_percent"] = now->cpu_percent;
    state.counters["ps_per_3s"] = now->ps_per_3s;
    if (baseline) {
      if (auto before = idle_once(baseline)) {
        state.counters["baseline_cpu_percent"] = before->cpu_percent;
        state.counters["baseline_ps_per_3s"] = before->ps_per_3s;
      }
    }
    // One start per 3 s, and one more where the window cuts a period.
    if (now->cpu_percent > 2 || now->ps_starts > kIdle / 3s + 1) {
      const std::string error =
          fmt::format("idle and offline: {:.2f}% of a core, {:.2f} ps starts per 3 s",
                      now->cpu_percent, now->ps_per_3s);
      state.SkipWithError(error.c_str());
    }
  }
}

BENCHMARK(BM_IdleWithTheServiceUnreachable)->Unit(benchmark::kMillisecond)->Iterations(1);

// A service that answers the harness and its agents, and a sessions list of
// 9 MiB, above the limit: refused, it is asked for again only at the next
// regular refresh, every 3 s, not on every tick.
struct Oversized {
  tessild::test_support::FakeService service{
      tessild::test_support::FAKE_SERVICE_PROGRAM,
      {.scenario = {{"rules", [] {
                       auto rules = tessild::test_support::serving_core_rules();
                       rules.insert(rules.begin(), tessild::test_support::Json{
                                                       {"method", "GET"},
                                                       {"path", "/storage/harnesses/me/sessions"},
                                                       {"fill", 9 << 20}});
                       return rules;
                     }()}}}};
  Offline files;

  Oversized() {
    std::ofstream(files.config) << fmt::format(
        "[harness]\ncommand = '{}'\nargs = ['answer', 'initialize', '{{}}']\n\n"
        "[workspace]\npath = '{}'\n\n[tessil]\napi_url = '{}'\nstorage_url = '{}'\n"
        "web_url = '{}'\n\n[credentials]\nharness_id = '{}'\ntoken = '{}'\n",
        TESSILD_FAKE_ACP_AGENT, (files.dir / "ws").string(), service.url("/api"),
        service.url("/storage"), service.url("/web"), tessild::test_support::kServedHarnessId,
        TESSILD_BENCH_TOKEN_PREFIX "bench_token");
  }

  long session_requests() const {
    long n = 0;
    for (const auto& r : service.requests())
      if (r.value("target", "") == "/storage/harnesses/me/sessions") ++n;
    return n;
  }
};

struct Refused {
  double cpu_percent = 0;
  double requests_per_3s = 0;
};

std::optional<Refused> oversized_once(const std::string& program) {
  Oversized o;
  PanelPty panel(program, {"--config", o.files.config.string()}, o.files.env());
  if (!panel.read_until("could not read the service", 20s)) return std::nullopt;
  panel.read_until_quiet(100ms);
  const auto cpu_before = cpu_with_children(panel.pid());
  const long before = o.session_requests();
  panel.read_for(kOversizedIdle);
  const auto cpu = cpu_with_children(panel.pid()) - cpu_before;
  const long requests = o.session_requests() - before;
  panel.type("q");
  (void)panel.wait();
  const double seconds = std::chrono::duration<double>(kOversizedIdle).count();
  return Refused{std::chrono::duration<double>(cpu) / kOversizedIdle * 100,
                 static_cast<double>(requests) * 3.0 / seconds};
}

void BM_IdleWithAnOversizedSessionsAnswer(benchmark::State& state) {
  const char* baseline = std::getenv("TESSILD_BENCH_BASELINE");
  for (auto _ : state) {
    auto now = oversized_once(TESSILD_PROGRAM);
    if (!now) {
      state.SkipWithError("the panel showed no refused answer within 20 s");
      break;
    }
    state.counters["cpu_percent"] = now->cpu_percent;
    state.counters["requests_per_3s"] = now->requests_per_3s;
    if (baseline) {
      if (auto before = oversized_once(baseline)) {
        state.counters["baseline_cpu_percent"] = before->cpu_percent;
        state.counters["baseline_requests_per_3s"] = before->requests_per_3s;
      }
    }
    // One request per regular refresh, and one more where the window cuts
    // a period.
    if (now->requests_per_3s > 1.0 + 3.0 / std::chrono::duration<double>(kOversizedIdle).count()) {
      const std::string error =
          fmt::format("oversized answer: {:.2f} requests per 3 s", now->requests_per_3s);
      state.SkipWithError(error.c_str());
    }
  }
}

BENCHMARK(BM_IdleWithAnOversizedSessionsAnswer)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
