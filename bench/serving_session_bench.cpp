// Events handled back to back through an event-stream session and trigger
// handling (session request and prompt action to the loopback fake),
// against a bare loop sending the same two requests through the HTTP
// client. Counters: events per second.
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/watch.hpp"
#include "daemon/dispatch.hpp"
#include "daemon/event_stream.hpp"
#include "daemon/session_id.hpp"
#include "records/agent_trigger_envelope.hpp"
#include "support/fake_service.hpp"

namespace {

using namespace tessild;
namespace asio = boost::asio;
namespace ss = api::stream;

// Events in one timed iteration of either benchmark. Both multiply their iterations by it for the
// `events` counter, so a new value keeps the two rates comparable.
constexpr int kBatch = 64;
constexpr const char* kSessionId = "5e55105e-0000-4000-8000-00000000c0de";

// The fake's answer to each session create, whatever id the request asked for. It carries
// `kSessionId`, the id the bare loop also puts in its control path.
const std::string kCreated =
    std::string(R"({"session":{"id":")") + kSessionId +
    R"(","name":"s","ownerId":"o","canEdit":false,)"
    R"("botId":"6f9619ff-8b86-d011-b42d-00c04fc964ff","model":"m","harness":"h",)"
    R"("workspace":"/w","sandboxSize":"large","status":{"kind":"disconnected"},)"
    R"("createdAt":"2026-01-02T03:04:05Z","modifiedAt":"2026-01-02T03:04:05Z"}})";

// Parsed on the first call and shared from then on, so each event handled repeats the same
// message, thread and sender. The result is dereferenced unchecked: an edit to the JSON must still
// parse as an envelope.
const records::Event& mention() {
  static const records::Event event = *records::read_agent_trigger_envelope(
      R"({"event_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","schema_version":1,)"
      R"("event_type":"agent_trigger.new","metadata":{"source":"mentioned",)"
      R"("bot_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","message":{"parent":)"
      R"({"type":"channel","id":"0e0c4ab8-3a3d-4c6a-9e4b-7f3f3d7a1b01"},)"
      R"("message_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
      R"("thread_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
      R"("root_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","sender":"tessil|ada@x.io",)"
      R"("content":"please look","mentions":[],"attachments":[],)"
      R"("created_at":"2024-05-01T12:00:00Z"}}})");
  return event;
}

// Started on the first call and kept until the process ends. The create rule matches its path
// exactly; the prefix rule ends in a slash, so it takes the control posts below a session and not
// the create itself.
test_support::FakeService& fake() {
  static test_support::FakeService service(
      test_support::FAKE_SERVICE_PROGRAM,
      {.scenario = {
           {"rules",
            {{{"method", "POST"},
              {"path", "/api/agent-sessions"},
              {"status", 200},
              {"body", kCreated}},
             {{"method", "POST"}, {"prefix", "/api/agent-sessions/"}, {"status", 200}}}}}});
  return service;
}

asio::io_context& io() {
  static asio::io_context context;
  return context;
}

api::ApiClient client() {
  return api::ApiClient{fake().url("/api"), "tshk_bench",
                        http::Client({.clock = async::real_clock()})};
}

// A stream that has `kBatch` events ready, then tells the session to stop.
class ReadySource final : public daemon::TriggerSource {
 public:
  asio::awaitable<Result<std::vector<std::string>>> list_agents() override {
    co_return std::vector<std::string>{"6f9619ff-8b86-d011-b42d-00c04fc964ff"};
  }
  asio::awaitable<Result<std::unique_ptr<daemon::WakeupStream>>> connect(
      std::span<const ss::StreamFilter>) override {
    // A new stream for each connect, so each session starts with a full batch.
    co_return std::make_unique<Ready>();
  }

 private:
  struct Ready final : daemon::WakeupStream {
    int left = kBatch;
    asio::awaitable<ss::StreamWakeup> next(const async::CancellationToken&, async::Clock&,
                                           async::Clock::time_point) override {
      // The test reads `left` before lowering it: calls 1 to 64 see 64 down to 1 and return an
      // event, call 65 sees 0 and returns the stop.
      if (left-- == 0) co_return ss::StreamWakeup::Cancelled{};
      co_return ss::StreamWakeup::Event{mention()};
    }
  };
};

// Drives one coroutine to its end on the shared context. The coroutine holds `op` and `done` by
// reference, so this frame must not return before `done` is set.
template <class Op>
void run_once(Op op) {
  bool done = false;
  asio::co_spawn(
      io(),
      [&]() -> asio::awaitable<void> {
        co_await op();
        done = true;
      },
      asio::detached);
  while (!done) {
    // A context that ran out of work stays stopped, and `run_one` would then return at once
    // without running anything; `restart` clears that. Running one handler at a time lets the loop
    // end as soon as `done` is set, even with other work still pending on the context.
    io().restart();
    io().run_one();
  }
}

void BM_SessionHandlesEvents(benchmark::State& state) {
  auto [sender, receiver] = async::make_watch(true);
  // Built once, outside the timed loop. The work path and the empty option after it match those
  // given to `new_session_request` in the bare loop.
  auto handler = daemon::dispatch_handler(daemon::DispatchContext{
      client(), "/home/ada/work", std::nullopt,
      daemon::RuntimeHandle{async::Task<void>(), receiver}, async::real_clock()});
  ReadySource source;
  // Never cancelled here: a session's end comes from the stream's own stop after the batch.
  async::CancellationToken token;
  for (auto _ : state) {
    run_once([&]() -> asio::awaitable<void> {
      auto outcome = co_await daemon::event_stream_session(source, handler, token,
                                                           {.clock = async::real_clock()});
      benchmark::DoNotOptimize(outcome);
    });
  }
  // A rate is the total divided by the elapsed time: 10 iterations are 640 events, which over 2 s
  // gives 320 per second.
  state.counters["events"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SessionHandlesEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same two posts per event, bodies written once beforehand; Arg 1
// gives them the session calls' time limit too.
void BM_BareTwoPosts(benchmark::State& state) {
  auto bare = client();
  // `plan` refers into `planned`, which must stay alive as long as it is used. `std::get` throws
  // if the mention is ever planned as something other than a new session.
  auto planned = daemon::plan_trigger(mention().kind);
  auto& plan = std::get<daemon::TriggerPlan::NewSession>(*planned);
  const auto create = records::write_create_agent_session_request(
      daemon::new_session_request(plan, daemon::thread_session_id(plan.bot_id, plan.thread_id),
                                  "/home/ada/work", std::nullopt));
  records::SessionActionRequest action;
  action.action_id = plan.message_id;
  action.action = records::SessionAction::Prompt{plan.prompt, std::nullopt, {}};
  const auto control = records::write_session_action_request(action);
  // `body` is a reference held across the suspension; `create` and `control` outlive each post
  // because the loop awaits it before going on.
  auto post = [&](std::string path, const std::string& body) -> asio::awaitable<void> {
    auto request = bare.request("POST", path);
    request.headers.add(std::string(api::kForUserHeader), "tessil|ada@x.io");
    request.headers.add("content-type", "application/json");
    request.body = body;
    if (state.range(0)) request.time_limit = api::kSessionCallTimeLimit;
    auto response = co_await bare.http.send(std::move(request));
    if (response) {
      auto text = co_await response->text();
      benchmark::DoNotOptimize(text);
    }
  };
  const std::string control_path = std::string("/agent-sessions/") + kSessionId + "/control";
  for (auto _ : state) {
    run_once([&]() -> asio::awaitable<void> {
      for (int i = 0; i < kBatch; ++i) {
        // One request in flight at a time, the create answered before its control post is sent.
        co_await post("/agent-sessions", create);
        co_await post(control_path, control);
      }
    });
  }
  state.counters["events"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareTwoPosts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
