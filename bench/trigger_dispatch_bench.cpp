// Trigger handling's own cost: planning a mention with 1 MiB of content and
// a routine context and writing both request bodies, against reading that
// envelope; and a decoded event to its session request on the wire (the
// loopback fake) against a bare POST of the same body through the HTTP
// client.
#include <malloc.h>

#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/watch.hpp"
#include "daemon/dispatch.hpp"
#include "daemon/session_id.hpp"
#include "daemon/trigger_handle.hpp"
#include "daemon/trigger_plan.hpp"
#include "records/agent_trigger_envelope.hpp"
#include "run_loop.hpp"
#include "support/fake_service.hpp"

namespace {

using namespace tessild;
namespace asio = boost::asio;
using bench::io;
using bench::run_once;

// Freed megabytes stay with the process, for every benchmark alike: on a
// virtual machine fresh pages cost more than the work measured here.
const bool kKeepFreedMemory = [] {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

const std::string kRoutineContext =
    R"({"kind":"routine","routine_id":"67E55044-10B1-426F-9247-BB680E5FE0C8","name":"Daily",)"
    R"("owner":{"id":"u1","name":"Ada"},"instructions":"do \t it","triggers":[{"type":"schedule",)"
    R"("cron":"0 9 * * *","timezone":"Europe/Paris"},["once","2024-05-01T14:00:00+02:00"],)"
    R"({"type":2,"events":["github"],"github":{"events":["push"],"include_bots":true},)"
    R"("payload_match":[],"condition":null}],"firing":{"type":"scheduled",)"
    R"("scheduled_for":"2024-05-01T09:00:00Z","schedule":"0 9 * * *"}})";

std::string mention_envelope(std::size_t content_bytes) {
  return R"({"event_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","schema_version":1,)"
         R"("event_type":"agent_trigger.new","metadata":{"source":"mentioned",)"
         R"("bot_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","message":{"parent":)"
         R"({"type":"channel","id":"0e0c4ab8-3a3d-4c6a-9e4b-7f3f3d7a1b01"},)"
         R"("message_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
         R"("thread_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
         R"("root_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","sender":"tessil|ada@x.io",)"
         R"("content":")" +
         std::string(content_bytes, 'x') +
         R"(","mentions":[{"entity_type":"task","entity_id":"T-7"}],"attachments":[],)"
         R"("created_at":"2024-05-01T12:00:00Z"},"context":)" +
         kRoutineContext + "}}";
}

const std::string& big_envelope() {
  static const std::string text = mention_envelope(1u << 20);
  return text;
}

void BM_ReadEnvelope(benchmark::State& state) {
  for (auto _ : state) {
    auto event = records::read_agent_trigger_envelope(big_envelope());
    if (!event) state.SkipWithError(event.error().what().c_str());
    benchmark::DoNotOptimize(event);
  }
}
BENCHMARK(BM_ReadEnvelope)->Unit(benchmark::kMicrosecond);

// Planning and both bodies built as the handling hands them on (the
// session request with its copy of the prompt, the action as the call
// makes it); the event is copied outside the timing. `write` also writes
// both as JSON text.
void plan_and_bodies(benchmark::State& state, bool write) {
  const auto decoded = records::read_agent_trigger_envelope(big_envelope());
  if (!decoded) {
    state.SkipWithError(decoded.error().what().c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<records::AgentTriggerTopicEvent> kind(decoded->kind);
    std::optional<daemon::PlanOutcome> planned;
    std::optional<records::CreateAgentSessionRequest> request;
    std::optional<records::SessionActionRequest> action;
    std::string create, control;
    state.ResumeTiming();
    planned.emplace(daemon::plan_trigger(std::move(*kind)));
    auto& plan = std::get<daemon::TriggerPlan::NewSession>(**planned);
    auto id = daemon::thread_session_id(plan.bot_id, plan.thread_id);
    request.emplace(daemon::new_session_request(plan, id, "/home/ada/work", std::nullopt));
    action.emplace();
    action->action_id = plan.message_id;
    action->context = plan.context;
    action->action = records::SessionAction::Prompt{plan.prompt, std::nullopt, {}};
    if (write) {
      create = records::write_create_agent_session_request(*request);
      control = records::write_session_action_request(*action);
    }
    benchmark::DoNotOptimize(request);
    benchmark::DoNotOptimize(action);
    // What was built goes outside the timing, as the event came.
    state.PauseTiming();
    kind.reset();
    planned.reset();
    request.reset();
    action.reset();
    create = std::string();
    control = std::string();
    state.ResumeTiming();
  }
}

void BM_PlanAndBodies(benchmark::State& state) {
  plan_and_bodies(state, false);
}
void BM_PlanAndBodiesWritten(benchmark::State& state) {
  plan_and_bodies(state, true);
}
BENCHMARK(BM_PlanAndBodies)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanAndBodiesWritten)->Unit(benchmark::kMicrosecond);

// The wire: one fake for the whole program, acking every session request
// with a conflict that names no session, so one request is all there is.
test_support::FakeService& fake() {
  static test_support::FakeService service(test_support::FAKE_SERVICE_PROGRAM,
                                           {.scenario = {{"rules",
                                                          {{{"method", "POST"},
                                                            {"path", "/api/agent-sessions"},
                                                            {"status", 409},
                                                            {"body", "{}"}}}}}});
  return service;
}

daemon::DispatchContext& dispatch_context() {
  // The sender keeps the watch open for as long as the context lives.
  static auto watch = async::make_watch(true);
  static daemon::DispatchContext context{
      api::ApiClient{fake().url("/api"), "tshk_bench",
                     http::Client({.clock = async::real_clock()})},
      "/home/ada/work", std::nullopt, daemon::RuntimeHandle{async::Task<void>(), watch.second},
      async::real_clock()};
  return context;
}

const records::Event& small_event() {
  static const records::Event event = *records::read_agent_trigger_envelope(mention_envelope(1024));
  return event;
}

void BM_EventToSessionRequest(benchmark::State& state) {
  auto& context = dispatch_context();
  for (auto _ : state) {
    state.PauseTiming();
    auto event = small_event();
    state.ResumeTiming();
    run_once([&]() -> asio::awaitable<void> {
      auto done = co_await daemon::handle_event(context, std::move(event));
      benchmark::DoNotOptimize(done);
    });
  }
}
BENCHMARK(BM_EventToSessionRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Arg 1 gives the bare POST the session calls' 60 s limit too, which the
// HTTP client keeps with one alarm for the whole request.
void BM_BarePost(benchmark::State& state) {
  auto& context = dispatch_context();
  auto planned = daemon::plan_trigger(small_event().kind);
  auto& plan = std::get<daemon::TriggerPlan::NewSession>(*planned);
  const auto body = records::write_create_agent_session_request(
      daemon::new_session_request(plan, daemon::thread_session_id(plan.bot_id, plan.thread_id),
                                  "/home/ada/work", std::nullopt));
  for (auto _ : state) {
    run_once([&]() -> asio::awaitable<void> {
      auto request = context.client.request("POST", "/agent-sessions");
      request.headers.add(std::string(api::kForUserHeader), "tessil|ada@x.io");
      request.headers.add("content-type", "application/json");
      request.body = body;
      if (state.range(0)) request.time_limit = api::kSessionCallTimeLimit;
      auto response = co_await context.client.http.send(std::move(request));
      if (response) {
        auto text = co_await response->text();
        benchmark::DoNotOptimize(text);
      }
    });
  }
}
BENCHMARK(BM_BarePost)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
