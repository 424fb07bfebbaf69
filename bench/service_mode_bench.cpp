// The built `tessild service` against the fake service: from exec to its
// `running` line, and from the end of its input to its exit, each beside a
// `tessild inspect` of the same file; what it holds after 30 s of idle
// serving, and its resident memory around a trigger of 20 MiB.
// TESSILD_BENCH_PROGRAM runs another build in place of this one in each.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_program.hpp"
#include "platform/process.hpp"
#include "proc_status.hpp"
#include "served_file.hpp"
#include "support/fd_read.hpp"

namespace {

// A paired file against the fake service as a serving core meets it.
struct Served : tessild::bench::ServedFile {
  using ServedFile::ServedFile;
  tessild::platform::ChildProcess spawn(
      std::vector<std::string> args, const char* program = tessild::bench::bench_program()) const {
    tessild::platform::SpawnOptions options;
    options.program = program;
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

// The program's libraries alone, set up and idle: what they hold, measured
// once the program is gone, so that neither shares pages with the other.
struct LibraryFloor {
  HeldMemory held;
  std::set<std::string> libraries;
};

LibraryFloor library_floor(const Served& s) {
  auto floor = s.spawn({}, TESSILD_LIBRARY_FLOOR);
  auto out = floor.take_stdout();
  LibraryFloor measured;
  if (read_until(out.get(), "ready")) {
    measured.held = HeldMemory::of(floor.pid());
    measured.libraries = mapped_libraries(floor.pid());
  }
  floor.take_stdin().reset();
  wait_exit(floor);
  return measured;
}

// A floor is one only if it maps nothing the program does not.
std::string floor_error(const std::set<std::string>& floor, const std::set<std::string>& program) {
  if (floor.empty()) return "the libraries' floor did not start";
  std::string extra;
  for (const auto& name : floor)
    if (!program.contains(name)) extra += (extra.empty() ? "" : ", ") + name;
  if (extra.empty()) return {};
  return "the libraries' floor maps " + extra + ", which the program does not";
}

// Idle serving holds little of its own: the targets are on anonymous and
// proportional memory and the threads (the resident size is a counter).
// The proportional size moves with what else maps the same libraries; the
// libraries' floor beside it shows the program's own part.
void BM_ServiceRssAfterIdleServing(benchmark::State& state) {
  auto& s = served();
  for (auto _ : state) {
    auto child = serving(s, state);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const auto held = HeldMemory::of(child.pid());
    const auto program_libraries = mapped_libraries(child.pid());
    held.count(state);
    child.take_stdin().reset();
    wait_exit(child);
    const auto [floor, floor_libraries] = library_floor(s);
    if (auto error = floor_error(floor_libraries, program_libraries); !error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.counters["floor_pss_kib"] = static_cast<double>(floor.pss_kib);
    state.counters["floor_rss_kib"] = static_cast<double>(floor.rss_kib);
    state.counters["pss_over_floor_kib"] =
        static_cast<double>(held.pss_kib) - static_cast<double>(floor.pss_kib);
    // A failure hides the counters: the floor goes into its text.
    if (auto error = held.above(4 * 1024, 8 * 1024, 4); !error.empty()) {
      error += fmt::format("; the libraries alone: proportional {} KiB, resident {} KiB",
                           floor.pss_kib, floor.rss_kib);
      state.SkipWithError(error.c_str());
    }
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

// Mentions one after another through the serving program: from the event
// sent on the stream to the prompt action at the fake (its own turns and
// the reading of its log included), and the program's CPU per mention.
// With TESSILD_BENCH_BASELINE naming another build of the program, the two
// run in turn, round by round, for figures side by side.
struct MentionRound {
  std::vector<double> latency_ms;
  std::chrono::milliseconds cpu{};
};

std::optional<MentionRound> mention_round(const char* program, int mentions) {
  tessild::test_support::Json rules = tessild::test_support::serving_core_rules();
  for (auto& rule : tessild::test_support::session_call_rules()) rules.push_back(rule);
  Served s(rules);
  auto child = s.spawn({"service", "--config", s.config.string()}, program);
  auto out = child.take_stdout();
  auto& fake = *s.fake;
  if (!read_until(out.get(), R"("event":"running")") ||
      !fake.wait_for_event("stream_opened", std::chrono::seconds(10)))
    return std::nullopt;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto event =
      tessild::test_support::Json::array({{{"data", tessild::test_support::mention_event()}}});
  MentionRound round;
  const auto cpu_before = proc_cpu_time(child.pid());
  for (int i = 1; i <= mentions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fake.command({{"cmd", "stream"}, {"events", event}});
    int seen = 0;
    auto control = fake.wait_for([&](const tessild::test_support::Json& e) {
      return e["event"] == "request" && e["target"].get<std::string>().ends_with("/control") &&
             ++seen == i;
    });
    if (!control) return std::nullopt;
    round.latency_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  round.cpu = proc_cpu_time(child.pid()) - cpu_before;
  child.take_stdin().reset();
  wait_exit(child);
  return round;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  auto at =
      values.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

void BM_ServiceMentionToPromptAction(benchmark::State& state) {
  constexpr int kRounds = 8, kMentions = 200;
  const char* baseline = std::getenv("TESSILD_BENCH_BASELINE");
  for (auto _ : state) {
    // The CPU in ticks of the kernel's clock, summed over every round.
    struct Figures {
      std::vector<double> latency_ms;
      std::chrono::milliseconds cpu{};
    } ours, theirs;
    for (int r = 0; r < kRounds; ++r) {
      for (auto [program, into] :
           {std::pair{tessild::bench::bench_program(), &ours}, std::pair{baseline, &theirs}}) {
        if (!program) continue;
        auto round = mention_round(program, kMentions);
        if (!round) {
          state.SkipWithError("a mention was not handled");
          return;
        }
        into->latency_ms.insert(into->latency_ms.end(), round->latency_ms.begin(),
                                round->latency_ms.end());
        into->cpu += round->cpu;
      }
    }
    state.counters["p50_ms"] = percentile(ours.latency_ms, 0.5);
    state.counters["p99_ms"] = percentile(ours.latency_ms, 0.99);
    constexpr double kAll = kRounds * kMentions;
    state.counters["cpu_ms"] = static_cast<double>(ours.cpu.count()) / kAll;
    if (baseline) {
      state.counters["baseline_p50_ms"] = percentile(theirs.latency_ms, 0.5);
      state.counters["baseline_p99_ms"] = percentile(theirs.latency_ms, 0.99);
      state.counters["baseline_cpu_ms"] = static_cast<double>(theirs.cpu.count()) / kAll;
    }
  }
}

// On real time: the work is the child's, and the library's count on this
// process's CPU would run each a thousand times.
BENCHMARK(BM_InspectSameFile)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_ServiceExecToRunning)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
// A fixed count: the paused set-up of each run is most of its time, which
// the library's own count does not see; left to it, it adds iterations
// until the timed part alone fills the minimum time, for many minutes.
BENCHMARK(BM_ServiceEndOfInputToExit)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ServiceRssAfterIdleServing)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ServiceMentionToPromptAction)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ServiceRssAfterLargeTrigger)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
