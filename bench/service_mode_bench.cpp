// The built `tessild service` against the fake service: from exec to its
// `running` line, and from the end of its input to its exit, each beside a
// `tessild inspect` of the same file; its resident memory after 30 s of
// idle serving, and around a trigger of 20 MiB.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "platform/process.hpp"
#include "proc_status.hpp"
#include "served_file.hpp"
#include "support/fd_read.hpp"

namespace {

// A paired file against the fake service as a serving core meets it.
struct Served : tessild::bench::ServedFile {
  using ServedFile::ServedFile;
  tessild::platform::ChildProcess spawn(std::vector<std::string> args) const {
    tessild::platform::SpawnOptions options;
    options.program = TESSILD_PROGRAM;
    options.args = std::move(args);
    options.env = {{"HOME", dir.path().string()}, {"NO_COLOR", "1"}};
    options.stderr_mode = tessild::platform::Stdio::Null;
    auto child = tessild::platform::spawn_process(options);
    if (!child) throw std::runtime_error("could not start tessild");
    return std::move(*child);
  }
};

Served& served() {
  static Served s;
  return s;
}

// Reads standard output until a line holds `text`; false at its end.
bool read_until(int fd, std::string_view text) {
  std::string seen;
  while (tessild::test_support::read_some(fd, seen))
    if (seen.find(text) != std::string::npos) return true;
  return false;
}

// `tessild service` on the file, once it announced `running`.
tessild::platform::ChildProcess serving(const Served& s, benchmark::State& state) {
  auto child = s.spawn({"service", "--config", s.config.string()});
  auto out = child.take_stdout();
  if (!read_until(out.get(), R"("event":"running")")) state.SkipWithError("no running line");
  return child;
}

void wait_exit(tessild::platform::ChildProcess& child) {
  (void)child.wait();
}

void BM_InspectSameFile(benchmark::State& state) {
  auto& s = served();
  for (auto _ : state) {
    auto child = s.spawn({"inspect", "--config", s.config.string()});
    auto out = child.take_stdout();
    read_until(out.get(), "\n");
    wait_exit(child);
  }
}

void BM_ServiceExecToRunning(benchmark::State& state) {
  auto& s = served();
  for (auto _ : state) {
    auto child = serving(s, state);
    state.PauseTiming();
    child.take_stdin().reset();
    wait_exit(child);
    state.ResumeTiming();
  }
}

void BM_ServiceEndOfInputToExit(benchmark::State& state) {
  auto& s = served();
  for (auto _ : state) {
    state.PauseTiming();
    auto child = serving(s, state);
    auto in = child.take_stdin();
    // Let the link and the stream come up, as in real serving.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state.ResumeTiming();
    in.reset();
    wait_exit(child);
  }
}

void BM_ServiceRssAfterIdleServing(benchmark::State& state) {
  auto& s = served();
  for (auto _ : state) {
    auto child = serving(s, state);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const std::size_t kib = proc_kib(child.pid(), "status", "VmRSS:");
    state.counters["rss_kib"] = static_cast<double>(kib);
    // Beside it: what is the process's own (heap, stacks) and its
    // proportional share, as shared library pages count in full above.
    state.counters["rss_anon_kib"] =
        static_cast<double>(proc_kib(child.pid(), "status", "RssAnon:"));
    state.counters["pss_kib"] = static_cast<double>(proc_kib(child.pid(), "smaps_rollup", "Pss:"));
    if (kib > 8 * 1024) {
      const std::string error =
          fmt::format("resident memory {} KiB, above 8 MiB (anonymous {} KiB, proportional {} KiB)",
                      kib, state.counters["rss_anon_kib"].value, state.counters["pss_kib"].value);
      state.SkipWithError(error.c_str());
    }
    child.take_stdin().reset();
    wait_exit(child);
  }
}

// A mention with 20 MiB of content through the whole handling: the peak
// while it is read, planned and posted, and what stays resident once the
// daemon is idle again.
void BM_ServiceRssAfterLargeTrigger(benchmark::State& state) {
  constexpr std::size_t kContent = std::size_t{20} << 20;
  tessild::test_support::Json rules = tessild::test_support::serving_core_rules();
  for (auto& rule : tessild::test_support::session_call_rules()) rules.push_back(rule);
  for (auto _ : state) {
    Served s(rules);
    auto child = serving(s, state);
    auto& fake = *s.fake;
    if (!fake.wait_for_event("stream_opened", std::chrono::seconds(10)))
      state.SkipWithError("no event stream");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::size_t before = proc_kib(child.pid(), "status", "VmRSS:");
    std::string event = tessild::test_support::mention_event();
    event.replace(event.find("please look"), 11, std::string(kContent, 'x'));
    fake.command(
        {{"cmd", "stream"}, {"events", tessild::test_support::Json::array({{{"data", event}}})}});
    auto control = fake.wait_for(
        [](const tessild::test_support::Json& e) {
          return e["event"] == "request" && e["target"].get<std::string>().ends_with("/control");
        },
        std::chrono::seconds(30));
    if (!control) state.SkipWithError("the mention was not handled");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double content_kib = static_cast<double>(kContent >> 10);
    state.counters["rss_before_kib"] = static_cast<double>(before);
    state.counters["peak_kib"] = static_cast<double>(proc_kib(child.pid(), "status", "VmHWM:"));
    state.counters["rss_after_kib"] =
        static_cast<double>(proc_kib(child.pid(), "status", "VmRSS:"));
    state.counters["peak_per_content"] = (state.counters["peak_kib"] - before) / content_kib;
    // Back to its idle size, give or take what the allocator may keep free.
    if (state.counters["rss_after_kib"] > static_cast<double>(before + 8 * 1024)) {
      const std::string error =
          fmt::format("resident memory {} KiB after the trigger, {} KiB before",
                      state.counters["rss_after_kib"].value, before);
      state.SkipWithError(error.c_str());
    }
    child.take_stdin().reset();
    wait_exit(child);
  }
}

BENCHMARK(BM_InspectSameFile)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ServiceExecToRunning)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ServiceEndOfInputToExit)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ServiceRssAfterIdleServing)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ServiceRssAfterLargeTrigger)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
