// The serving core against the fake service and its runtime gateway:
// what the start logs and asks, stopping, an abnormal end of the stream
// task, the panel's restart and a harness whose token was revoked.
#include "daemon/serving.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "api/support.hpp"
#include "base/async/clock.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "daemon/harness_bridge.hpp"
#include "daemon/prompt_tracker.hpp"
#include "daemon/runtime_start.hpp"
#include "daemon/trigger_handle.hpp"
#include "fakes/process_probe.hpp"
#include "scripted_source.hpp"
#include "service_fixtures.hpp"
#include "support.hpp"
#include "support/log_capture.hpp"

namespace tessild::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using api::testing::run;
using api::testing::run_until;
using log::Level;
using test_support::FakeService;
using testing::Json;

constexpr std::string_view kStarted = "daemon listening for agent triggers over SSE";
constexpr std::string_view kStopped = "daemon stopped";
constexpr const char* kBound = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
const std::string kServingToken = "tshk_serving_secret";

Json service_rules() {
  return Json::array({
      testing::get_rule("/storage/harnesses/me/agents", 200, testing::agents_json({kBound})),
      testing::get_rule("/storage/harnesses/me", 200, testing::harness_json(true)),
      Json{{"path", "/storage/webhook/events/stream"}, {"action", "stream"}},
      Json{{"path", "/api/runtime/ws"}, {"action", "websocket"}},
  });
}

class Serving : public ::testing::Test {
 protected:
  config::Config config_for(const FakeService& fake) {
    config::Config config;
    config.tessil.api_url = fake.url("/api///");
    config.tessil.storage_url = fake.url("/storage//");
    config.harness.command = testing::FAKE_ACP_AGENT;
    config.harness.args = std::vector<std::string>{"pid", (dir_.path / "pid").string()};
    config.workspace.path = workspace_;
    return config;
  }
  config::HarnessCredentials credentials() const {
    return {*json::Uuid::parse(testing::kHarnessId), kServingToken};
  }
  ServingOptions quick_presence() const {
    auto options = ServingOptions::on(async::real_clock());
    options.presence.interval = 50ms;
    return options;
  }
  bool until(const std::function<bool()>& done) { return run_until(io_, done, 10s); }
  void stop(DaemonHandle handle) {
    auto stopping = [](DaemonHandle h) -> asio::awaitable<bool> {
      co_await stop_daemon(std::move(h));
      co_return true;
    };
    run(io_, stopping(std::move(handle)));
  }

  std::size_t presence_requests(const FakeService& fake) const {
    std::size_t n = 0;
    for (const auto& r : fake.requests())
      if (testing::header(r, "x-tessil-harness-runtime-connected")) ++n;
    return n;
  }
  std::vector<std::string> messages(Level level, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& r : capture_.sink().records())
      if (r.level == level && r.target == target) out.push_back(r.message);
    return out;
  }

  test_support::ScopedCapture capture_;
  asio::io_context io_;
  testing::TempDir dir_;
  std::filesystem::path workspace_ = dir_.path / "work\xff";
};

TEST_F(Serving, StartLogsTheSettingsAndStopEndsEverything) {
  std::filesystem::create_directory(workspace_);
  auto fake = api::testing::start_fake(service_rules());
  auto config = config_for(fake);
  auto handle = start_daemon(io_.get_executor(), config, credentials(), quick_presence());

  auto started = capture_.find(Level::Info, kDaemonLogTarget, kStarted);
  ASSERT_EQ(started.size(), 1u);
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& f : started[0].fields) fields.emplace_back(f.name, f.text());
  const std::string shown_workspace = (dir_.path / "work").string() + "\xEF\xBF\xBD";
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                        {"api", config.tessil.api_url},
                        {"storage", config.tessil.storage_url},
                        {"harness_id", testing::kHarnessId},
                        {"harness", testing::FAKE_ACP_AGENT},
                        {"workspace", shown_workspace}}));

  // Link up, agent started, stream open, and the presence check asking.
  ASSERT_TRUE(until([&] {
    return handle.runtime_connected() && std::filesystem::exists(dir_.path / "pid") &&
           !fake.events("stream_opened").empty() && presence_requests(fake) > 0;
  }));
  EXPECT_TRUE(handle.is_running());
  std::vector<std::string> targets;
  for (const auto& r : fake.requests()) targets.push_back(r["target"]);
  for (const char* want :
       {"/storage/harnesses/me/agents", "/storage/harnesses/me", "/api/runtime/ws"})
    EXPECT_NE(std::find(targets.begin(), targets.end(), want), targets.end()) << want;
  for (const auto& t : targets) EXPECT_EQ(t.find("//"), std::string::npos) << t;
  auto upgrade = fake.wait_for_event("upgrade");
  ASSERT_TRUE(upgrade);
  EXPECT_EQ((*upgrade)["target"], "/api/runtime/ws");

  const pid_t agent = fakes::read_pid(dir_.path / "pid");
  stop(std::move(handle));
  EXPECT_EQ(capture_.find(Level::Info, kDaemonLogTarget, kStopped).size(), 1u);
  // The bridge stops at its next turn on the run time, the agent with it.
  EXPECT_TRUE(until([&] { return !fakes::alive(agent); }));
  io_.run_for(100ms);
  const auto asked = presence_requests(fake);
  io_.run_for(300ms);
  EXPECT_EQ(presence_requests(fake), asked);
  for (const auto& r : capture_.sink().records())
    for (const auto& f : r.fields)
      EXPECT_EQ(f.text().find(kServingToken), std::string::npos) << r.message;
}

// A user part in a configured URL may hold a password; the record shows
// the rest as written.
TEST_F(Serving, StartRecordLeavesOutTheUserPartOfTheUrls) {
  config::Config config;
  config.tessil.api_url = "http://ada:hunter2@127.0.0.1:9/api//";
  config.tessil.storage_url = "http://hunter2@127.0.0.1:9/storage/";
  config.harness.command = "/nonexistent/agent";
  auto handle = start_daemon(io_.get_executor(), config, credentials(),
                             ServingOptions::on(async::real_clock()));
  auto started = capture_.find(Level::Info, kDaemonLogTarget, kStarted);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].field("api"), "http://127.0.0.1:9/api//");
  EXPECT_EQ(started[0].field("storage"), "http://127.0.0.1:9/storage/");
  stop(std::move(handle));
  for (const auto& r : capture_.sink().records())
    for (const auto& f : r.fields)
      EXPECT_EQ(f.text().find("hunter2"), std::string::npos) << r.message << " " << f.name;
}

// A source that throws ends the task abnormally; the core counts as stopped.
TEST_F(Serving, AbnormalEndOfTheStreamTask) {
  struct Throwing final : TriggerSource {
    asio::awaitable<Result<std::vector<std::string>>> list_agents() override {
      throw std::runtime_error("broken source");
      co_return std::vector<std::string>{};
    }
    asio::awaitable<Result<std::unique_ptr<WakeupStream>>> connect(
        std::span<const api::stream::StreamFilter>) override {
      co_return std::unexpected(Report("unused"));
    }
  };
  config::Config config;
  config.tessil.api_url = "http://127.0.0.1:9/";
  config.tessil.storage_url = "http://127.0.0.1:9/";
  config.harness.command = "/nonexistent/agent";
  auto options = ServingOptions::on(async::real_clock());
  options.source = [](api::ApiClient) { return std::make_unique<Throwing>(); };
  auto handle = start_daemon(io_.get_executor(), config, credentials(), std::move(options));
  ASSERT_TRUE(until([&] { return !handle.is_running(); }));
  const auto before = std::chrono::steady_clock::now();
  stop(std::move(handle));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(capture_.find(Level::Info, kDaemonLogTarget, kStopped).size(), 1u);
}

// A test's own source on a manual clock: the handling of what it gives
// waits for the gateway on that clock too, not in real time.
TEST_F(Serving, ASourcesEventsAreHandledOnTheStreamsClock) {
  async::ManualClock clock, still;  // `still` never moves: the link stays down
  async::CancellationToken source_token;
  config::Config config;
  config.tessil.api_url = "http://127.0.0.1:9/";
  config.tessil.storage_url = "http://127.0.0.1:9/";
  config.harness.command = "/nonexistent/agent";
  auto options = ServingOptions::on(still);
  options.clients = async::real_clock();
  options.stream.clock = clock;
  options.stream.recheck_interval = 24h;
  options.source = [&](api::ApiClient) {
    auto source = std::make_unique<testing::ScriptedSource>(clock, source_token);
    source->listings.push_back(std::vector<std::string>{fixtures::kBot.to_string()});
    source->wakeups.push_back(testing::event_after(0ms, 1));
    return source;
  };
  auto handle = start_daemon(io_.get_executor(), config, credentials(), std::move(options));
  auto failed = [&] { return !capture_.find(Level::Error, kTriggerLogTarget, "").empty(); };
  // The stream awaits the handling, which waits for the gateway on the
  // stream's clock: only moving that clock ends the wait within the limit,
  // which is well short of the wait itself.
  ASSERT_TRUE(run_until(
      io_, [&] { return clock.sleepers() > 0; }, 3s));
  EXPECT_FALSE(failed());
  ASSERT_TRUE(run_until(
      io_,
      [&] {
        if (clock.sleepers() > 0) clock.advance(kGatewayWait);
        return failed();
      },
      3s));
  EXPECT_EQ(capture_.find(Level::Error, kTriggerLogTarget, "")[0].field("error"),
            "failed to dial the runtime gateway");
  stop(std::move(handle));
}

TEST_F(Serving, RestartServing) {
  config::Config config;
  config.tessil.api_url = "http://127.0.0.1:9/";
  config.tessil.storage_url = "http://127.0.0.1:9/";
  config.harness.command = "/nonexistent/agent";
  ServingState state{std::nullopt, config, std::nullopt};

  // Nothing held, no credentials: nothing happens.
  EXPECT_FALSE(run(
      io_, restart_serving(io_.get_executor(), state, ServingOptions::on(async::real_clock()))));
  EXPECT_FALSE(state.daemon);
  EXPECT_TRUE(capture_.sink().records().empty());

  // Credentials: a core starts; again: the old one stops before the new one.
  state.credentials = credentials();
  EXPECT_TRUE(run(
      io_, restart_serving(io_.get_executor(), state, ServingOptions::on(async::real_clock()))));
  ASSERT_TRUE(state.daemon);
  auto first_tracker = state.daemon->prompt_tracker;
  auto [writer, seen] = async::make_watch(false);  // a flag the old core never had
  (void)seen;
  capture_.sink().clear();
  EXPECT_TRUE(run(
      io_, restart_serving(io_.get_executor(), state, ServingOptions::on(async::real_clock()))));
  ASSERT_TRUE(state.daemon);
  EXPECT_NE(state.daemon->prompt_tracker, first_tracker);
  EXPECT_FALSE(state.daemon->runtime_connected());
  std::vector<std::string> order;
  for (const auto& m : messages(Level::Info, kDaemonLogTarget))
    if (m == kStopped || m == kStarted) order.push_back(m);
  EXPECT_EQ(order, (std::vector<std::string>{std::string(kStopped), std::string(kStarted)}));

  // Credentials gone: the held core stops and none starts.
  state.credentials.reset();
  capture_.sink().clear();
  EXPECT_FALSE(run(
      io_, restart_serving(io_.get_executor(), state, ServingOptions::on(async::real_clock()))));
  EXPECT_FALSE(state.daemon);
  EXPECT_EQ(capture_.find(Level::Info, kDaemonLogTarget, kStopped).size(), 1u);
  EXPECT_TRUE(capture_.find(Level::Info, kDaemonLogTarget, kStarted).empty());
}

}  // namespace
}  // namespace tessild::daemon
