// The trigger road through the built `tessild service`: from a mention on
// the event stream to its prompt line at the agent's standard input. The
// fake service opens the session and takes the prompt; then, as the service
// does, it sends the prompt over the runtime link, and the bridge writes it
// to the agent (the fake ACP agent, which appends every line it reads to a
// pipe this program reads).
//
// The service's own time is taken out by the fake's stamps (the monotonic
// clock, as ours): the daemon's share of a trigger is the time from the
// event written to the session request read, from that answer written to
// the prompt request read, and from the prompt frame written to its line
// read here. Counters: p50 and p99 of that share, the daemon's CPU per
// trigger (all its threads), and its peak memory above its size before.
//
// TESSILD_BENCH_PROGRAM runs another build in place of this one;
// TESSILD_BENCH_BASELINE names another build of the program, measured in
// the same run, trigger by trigger in turn with this one;
// TESSILD_BENCH_DAEMON_CPUS (a taskset list, such as "3") confines the
// daemons to those processors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_program.hpp"
#include "platform/process.hpp"
#include "proc_status.hpp"
#include "served_file.hpp"
#include "support/fd_read.hpp"

namespace {

using tessild::test_support::Json;
namespace ts = tessild::test_support;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// CPU time of every thread of the process so far, in nanoseconds.
std::int64_t cpu_ns(int pid) {
  std::int64_t total = 0;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "schedstat");
    std::int64_t ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

// The moments lines end on a pipe, read on a thread of its own.
class LineClock {
 public:
  explicit LineClock(const std::filesystem::path& fifo) {
    ::mkfifo(fifo.c_str(), 0600);
    // Opened for both ends so that the open does not wait for the agent.
    fd_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    reader_ = std::thread([this] { read_loop(); });
  }
  ~LineClock() {
    ::close(fd_);  // the reader's read fails, or it sees the end
    reader_.detach();
  }
  // When the n-th line (from 1) ended; nothing after the limit.
  std::optional<std::int64_t> wait(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return ends_.size() >= n; })) return std::nullopt;
    return ends_[n - 1];
  }

 private:
  void read_loop() {
    std::vector<char> buf(1 << 20);
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n <= 0) return;
      const std::int64_t at = now_ns();
      const std::size_t lines =
          static_cast<std::size_t>(std::count(buf.data(), buf.data() + n, '\n'));
      if (lines == 0) continue;
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < lines; ++i) ends_.push_back(at);
      changed_.notify_all();
    }
  }

  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> ends_;
  std::thread reader_;
};

// One serving daemon against its own fake, its agent recording into a pipe.
struct Road {
  tessild::bench::ServedFile served;
  LineClock lines;
  std::optional<tessild::platform::ChildProcess> child;
  int triggers = 0;

  static Json rules() {
    Json all = ts::serving_core_rules();
    for (auto& rule : ts::session_call_rules()) all.push_back(rule);
    return all;
  }

  explicit Road(const std::string& program) : served(rules()), lines(served.dir / "agent-stdin") {
    auto& s = served;
    std::ofstream(s.config) << fmt::format(
        "[harness]\ncommand = '{}'\nargs = ['record', '{}']\n\n"
        "[workspace]\npath = '{}'\n\n[tessil]\napi_url = '{}'\nstorage_url = '{}'\n"
        "web_url = '{}'\n\n[credentials]\nharness_id = '{}'\ntoken = '{}'\n",
        TESSILD_FAKE_ACP_AGENT, (s.dir / "agent-stdin").string(), (s.dir / "ws").string(),
        s.fake->url("/api"), s.fake->url("/storage"), s.fake->url("/web"), ts::kServedHarnessId,
        std::string(TESSILD_BENCH_TOKEN_PREFIX) + "bench_token");
    tessild::platform::SpawnOptions options;
    options.args = {"service", "--config", s.config.string()};
    if (const char* cpus = std::getenv("TESSILD_BENCH_DAEMON_CPUS")) {
      options.program = "/usr/bin/taskset";
      options.args.insert(options.args.begin(), {"-c", cpus, program});
    } else {
      options.program = program;
    }
    options.env = {{"HOME", s.dir.path().string()}, {"NO_COLOR", "1"}};
    options.stderr_mode = std::getenv("TESSILD_BENCH_DAEMON_LOG") ? tessild::platform::Stdio::Pipe
                                                                  : tessild::platform::Stdio::Null;
    auto spawned = tessild::platform::spawn_process(options);
    if (!spawned) throw std::runtime_error("could not start tessild");
    child.emplace(std::move(*spawned));
    auto& fake = *s.fake;
    if (!fake.wait_for_event("stream_opened", std::chrono::seconds(10))) {
      if (std::getenv("TESSILD_BENCH_DAEMON_LOG")) {
        auto err = child->take_stderr();
        std::string text;
        while (text.size() < 4000 && ts::read_some(err.get(), text)) {
        }
        fmt::print(stderr, "{}\n", text);
        for (const auto& line : fake.log()) fmt::print(stderr, "{}\n", line.dump().substr(0, 300));
      }
      throw std::runtime_error("no event stream");
    }
    auto ready = fake.wait_for(
        [](const Json& e) {
          return e["event"] == "frame" &&
                 e.value("payload", "").find("acp_ready") != std::string::npos;
        },
        std::chrono::seconds(10));
    if (!ready) throw std::runtime_error("no bridge");
  }

  ~Road() {
    child->take_stdin().reset();
    (void)child->wait();
  }

  int pid() const { return child->pid(); }

  // One mention of `content` bytes to its prompt line at the agent; the
  // daemon's share of the time, in nanoseconds, or nothing on a failure.
  std::optional<std::int64_t> trigger(std::size_t content) {
    ++triggers;
    auto& fake = *served.fake;
    std::string event = ts::mention_event();
    // A fresh event and message each time, as the service sends them.
    const std::string id = fmt::format("{:012x}", triggers);
    event.replace(event.find("bb680e5fe0c8"), 12, id);
    event.replace(event.find("2a4c7e8f9d10"), 12, id);
    event.replace(event.find("please look"), 11, std::string(content, 'x'));
    const std::int64_t started = now_ns();
    fake.command({{"cmd", "stream"}, {"events", Json::array({{{"data", event}}})}});
    auto after = [started](const char* kind) {
      return [started, kind](const Json& e) { return e["event"] == kind && e["ns"] > started; };
    };
    constexpr auto limit = std::chrono::seconds(30);
    auto written = fake.wait_for(after("stream_written"), limit);
    auto create = fake.wait_for(
        [&](const Json& e) { return after("request")(e) && e["target"] == "/api/agent-sessions"; },
        limit);
    if (!written || !create) return std::nullopt;
    const int seq = (*create)["seq"];
    auto created = fake.wait_for(
        [&](const Json& e) { return after("answered")(e) && e["seq"] == seq; }, limit);
    auto control = fake.wait_for(
        [&](const Json& e) {
          return after("request")(e) && e["target"].get<std::string>().ends_with("/control");
        },
        limit);
    if (!created || !control) return std::nullopt;
    const std::int64_t prompted = now_ns();
    fake.command({{"cmd", "ws_send"},
                  {"text", fmt::format(R"({{"type":"acp","jsonrpc":"2.0","id":{},)"
                                       R"("method":"session/prompt","params":{{"sessionId":"{}",)"
                                       R"("prompt":[{{"type":"text","text":")",
                                       triggers, ts::kOpenedSessionId)},
                  {"fill", content},
                  {"text_after", R"("}]}})"}});
    auto frame = fake.wait_for(
        [&](const Json& e) { return e["event"] == "ws_written" && e["ns"] > prompted; }, limit);
    auto line = lines.wait(static_cast<std::size_t>(triggers), limit);
    if (!frame || !line) return std::nullopt;
    const std::int64_t to_create =
        (*create)["ns"].get<std::int64_t>() - (*written)["ns"].get<std::int64_t>();
    const std::int64_t to_control =
        (*control)["ns"].get<std::int64_t>() - (*created)["ns"].get<std::int64_t>();
    const std::int64_t to_agent = *line - (*frame)["ns"].get<std::int64_t>();
    return to_create + to_control + to_agent;
  }
};

double quantile(std::vector<std::int64_t> v, double q) {
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]);
}

// Prompts of `content` bytes, `count` triggers after a few unmeasured ones;
// with a baseline, its daemon takes every other trigger.
void BM_TriggerRoad(benchmark::State& state, std::size_t content, int count) {
  std::vector<std::string> programs{tessild::bench::bench_program()};
  if (const char* baseline = std::getenv("TESSILD_BENCH_BASELINE")) programs.push_back(baseline);
  for (auto _ : state) {
    std::vector<std::unique_ptr<Road>> roads;
    for (const auto& program : programs) roads.push_back(std::make_unique<Road>(program));
    struct Figures {
      std::vector<std::int64_t> share;
      std::int64_t cpu = 0;
      std::size_t before_kib = 0;
    };
    std::vector<Figures> figures(roads.size());
    for (std::size_t r = 0; r < roads.size(); ++r) {
      for (int i = 0; i < 3; ++i) (void)roads[r]->trigger(content);
      figures[r].before_kib = proc_kib(roads[r]->pid(), "status", "VmRSS:");
    }
    for (int i = 0; i < count; ++i) {
      for (std::size_t r = 0; r < roads.size(); ++r) {
        const std::int64_t cpu = cpu_ns(roads[r]->pid());
        auto share = roads[r]->trigger(content);
        // Let the last of its work (the answer's end, the give-back) finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        figures[r].cpu += cpu_ns(roads[r]->pid()) - cpu;
        if (!share) {
          state.SkipWithError("a trigger did not reach the agent");
          return;
        }
        figures[r].share.push_back(*share);
      }
    }
    for (std::size_t r = 0; r < roads.size(); ++r) {
      const std::string tag = r == 0 ? "" : "base_";
      auto& f = figures[r];
      state.counters[tag + "p50_ms"] = quantile(f.share, 0.5) / 1e6;
      state.counters[tag + "p99_ms"] = quantile(f.share, 0.99) / 1e6;
      state.counters[tag + "cpu_ms"] = static_cast<double>(f.cpu) / count / 1e6;
      const double peak = static_cast<double>(proc_kib(roads[r]->pid(), "status", "VmHWM:"));
      state.counters[tag + "peak_over_kib"] = peak - static_cast<double>(f.before_kib);
      state.counters[tag + "peak_per_payload"] =
          (peak - static_cast<double>(f.before_kib)) / (static_cast<double>(content) / 1024);
    }
  }
}

BENCHMARK_CAPTURE(BM_TriggerRoad, prompt_641B, 641, 199)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_TriggerRoad, prompt_100KiB, 100 << 10, 99)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_TriggerRoad, prompt_1MiB, 1 << 20, 29)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
