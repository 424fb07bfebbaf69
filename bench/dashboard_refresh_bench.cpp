// The dashboard refresh against the loopback fake, with 1,000 session
// rows, against three bare GETs of the same answers decoded by the same
// readers through the HTTP client; and parsing 5,000 lines of `ps` output
// against one run of `ps` itself.
#include <unistd.h>

#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "api/api_client.hpp"
#include "base/async/clock.hpp"
#include "records/harness.hpp"
#include "records/harness_lists.hpp"
#include "run_loop.hpp"
#include "support/fake_service.hpp"
#include "tui/dashboard.hpp"
#include "tui/process_lookup.hpp"

namespace {

using namespace tessild;
namespace asio = boost::asio;
using bench::io;
using bench::run_once;

// Two pairs of benchmarks share this setup. For the HTTP pair, one fake service and one client
// live in function statics, are warmed up first and then serve the iterations over the same pool;
// for the `ps` pair, a parser runs over made-up lines and a lookup runs for real. Coroutines go
// through run_once, which brings each iteration to its end. Answers that can't be read abort the
// program, so a failed fetch is not timed as a fast one.
#define TS "2026-11-10T08:15:30Z"
// A macro, like TS, because the JSON below is joined from adjacent string literals, which a
// constant could not take part in.
#define ID "5a1c3e0f-2b4d-4e6f-8a9b-0c1d2e3f4a5b"

std::string harness_json() {
  return R"({"allow_permission_bypass":false,"id":")" ID
         R"(","kind":"local","name":"box-7","owner":{"type":"user","user_id":"u"},"access":"owner",)"
         R"("shared_team_ids":[],"created_by":"ada","created_at":")" TS R"(","updated_at":")" TS
         R"(","connected":true,"last_connected_at":")" TS R"("})";
}

std::string agents_json() {
  return R"([{"bot_id":")" ID R"(","name":"Ada","handle":"ada"}])";
}

// The comma goes before each row but the first, so n = 0 gives "[]" and n = 2 gives two rows with
// one comma. Rows differ only in the number at the end of their name; they share one session_id.
std::string sessions_json(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += R"({"session_id":")" ID R"(","bot_id":")" ID
           R"(","bot_name":"Ada","bot_handle":"ada","name":"fix the build )" +
           std::to_string(i) +
           R"(","status":"event","model":"m","owner_id":"o","created_at":")" TS
           R"(","modified_at":")" TS R"("})";
  }
  return out + "]";
}

// Started on the first call and kept until exit. The rules answer under "/s", the same prefix that
// client() puts in its base address, so a request for "/harnesses/me" meets the rule for
// "/s/harnesses/me".
test_support::FakeService& fake() {
  using test_support::Json;
  static test_support::FakeService service(
      test_support::FAKE_SERVICE_PROGRAM,
      {.scenario = {
           {"rules", Json::array({
                         {{"path", "/s/harnesses/me"}, {"body", harness_json()}},
                         {{"path", "/s/harnesses/me/agents"}, {"body", agents_json()}},
                         {{"path", "/s/harnesses/me/sessions"}, {"body", sessions_json(1000)}},
                     })}}});
  return service;
}

// Its initializer calls fake(), so the service is complete before the client and, as statics are
// destroyed in reverse, outlives it.
api::ApiClient& client() {
  static api::ApiClient c{fake().url("/s"), "tshk_bench",
                          http::Client({.clock = async::real_clock()})};
  return c;
}

// Starts the fake and opens the pooled connection outside the timing.
void warm_up() {
  run_once([&]() -> asio::awaitable<void> { (void)co_await tui::fetch_dashboard(client()); });
}

void BM_FetchDashboard(benchmark::State& state) {
  warm_up();
  for (auto _ : state) {
    run_once([&]() -> asio::awaitable<void> {
      auto dashboard = co_await tui::fetch_dashboard(client());
      // Checks the row count as well, so that an answer with rows missing can't pass for a quick
      // refresh.
      if (!dashboard || dashboard->sessions.size() != 1000) std::abort();
      benchmark::DoNotOptimize(dashboard);
    });
  }
}
BENCHMARK(BM_FetchDashboard)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Sends through the shared client and decodes with the reader passed in, so its cost is the
// request, the whole body and the parse. T is named by the caller and has to match the reader's
// result.
template <class T>
asio::awaitable<T> bare_get(std::string path, json::Read<T> (*read)(std::string_view)) {
  auto response = co_await client().http.send(client().request("GET", path));
  if (!response) std::abort();
  auto body = co_await response->read_all();
  auto record = read(*body);
  if (!record) std::abort();
  co_return std::move(*record);
}

// The requests run one after another: each co_await finishes before the next begins, so the time
// is the sum of the three.
void BM_ThreeBareGets(benchmark::State& state) {
  warm_up();
  for (auto _ : state) {
    run_once([&]() -> asio::awaitable<void> {
      auto harness = co_await bare_get<records::Harness>("/harnesses/me", &records::read_harness);
      auto agents = co_await bare_get<std::vector<records::HarnessAgent>>(
          "/harnesses/me/agents", &records::read_harness_agent_list);
      auto sessions = co_await bare_get<std::vector<records::HarnessSession>>(
          "/harnesses/me/sessions", &records::read_harness_session_list);
      benchmark::DoNotOptimize(harness);
      benchmark::DoNotOptimize(agents);
      benchmark::DoNotOptimize(sessions);
    });
  }
}
BENCHMARK(BM_ThreeBareGets)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ParsePsLines(benchmark::State& state) {
  const auto own = static_cast<std::uint32_t>(::getpid());
  std::vector<std::string> lines;
  // The second column holds this process's own id on every seventh line and 1 on the others: i =
  // 0, 7, ... 4998, which is 715 of the 5000. The parser thus meets both cases in one pass.
  for (int i = 0; i < 5000; ++i)
    lines.push_back("  " + std::to_string(1000 + i) + "  " + std::to_string(i % 7 ? 1 : own) +
                    " /usr/lib/some/program-" + std::to_string(i));
  // One iteration is the whole list, so the reported time is for 5000 lines and can be set beside
  // one run of `ps`.
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto parsed = tui::parse_ps_line(own, line);
      benchmark::DoNotOptimize(parsed);
    }
  }
}
BENCHMARK(BM_ParsePsLines)->Unit(benchmark::kMicrosecond);

void BM_OnePsRun(benchmark::State& state) {
  for (auto _ : state) {
    run_once([&]() -> asio::awaitable<void> {
      auto found = co_await tui::find_child_process("agent", std::nullopt, async::real_clock());
      benchmark::DoNotOptimize(found);
    });
  }
}
// Wall time, since waiting for another process costs this thread hardly any CPU time.
BENCHMARK(BM_OnePsRun)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
