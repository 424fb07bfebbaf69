// The whole program in tmux against the fake service: from a file without
// credentials through pairing to serving, and the ways serving ends.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/service_process.hpp"
#include "cli/tmux_panel.hpp"
#include "config/instance_lock.hpp"
#include "fakes/process_probe.hpp"
#include "support/fake_service.hpp"
#include "support/serving_scenario.hpp"

// Its own namespace: the file's helpers share names with other tests' in a
// unity batch.
namespace tessild::cli::serving_panel {
namespace {

using namespace tmux_test;
using test_support::FakeService;
using test_support::Json;

constexpr std::string_view kPairingId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::string_view kCode = "K7-QX";
constexpr std::string_view kSessionId = test_support::kOpenedSessionId;
constexpr std::string_view kHarnessId = test_support::kServedHarnessId;
constexpr std::string_view kBot = test_support::kBoundBotId;

std::string harness_token() {
  return std::string(TESSILD_TEST_TOKEN_PREFIX) + "harness_token_secret";
}

std::string in_ten_minutes() {
  auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
           std::chrono::minutes(10);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", t);
}

// The serving core's rules, a pairing claimed after two polls that are
// not yet approved, and the session calls a mention makes.
Json rules() {
  Json out = test_support::serving_core_rules();
  for (auto& rule : test_support::pairing_rules({.pairing_id = kPairingId,
                    .code = kCode,
                    .device_secret = "ds_secret",
                    .expires_at = in_ten_minutes(),
                    .pending = 2,
                    .harness_id = kHarnessId,
                    .token = harness_token()}))
    out.push_back(rule);
  for (auto& rule : test_support::session_call_rules()) out.push_back(rule);
  return out;
}

// The session list the service gives once the mention opened one.
std::string session_list() {
  return R"([{"session_id":")" + std::string(kSessionId) + R"(","bot_id":")" + std::string(kBot) +
         R"(","bot_name":"Scout","bot_handle":"scout","name":"Look at doc-7","status":"event",)"
         R"("model":"opus","owner_id":"u-1","created_at":"2026-01-02T03:04:05Z",)"
         R"("modified_at":"2026-01-02T03:04:06Z"})"
         "]";
}

// The line of the screen that holds `needle`, or nothing.
std::optional<std::string> line_with(const std::string& screen, std::string_view needle) {
  auto at = screen.find(needle);
  if (at == std::string::npos) return std::nullopt;
  auto begin = screen.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return screen.substr(begin, screen.find('\n', at) - begin);
}

// Waits for the file to hold `text`, within the limit.
bool file_holds(const fs::path& file, std::string_view text, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
    if (fs::exists(file) && read_file(file).find(text) != std::string::npos) return true;
  }
  return false;
}

struct ServingPanel : TmuxPanel {
  void SetUp() override {
    TmuxPanel::SetUp();
    if (IsSkipped()) return;
    // The Hermes preset runs `hermes acp`; this `hermes` becomes the fake
    // ACP agent, still named hermes, that writes its pid and starts a
    // grandchild in its group.
    fs::create_directories(pids);
    fs::create_directories(dir / "agent");
    fs::create_symlink(TESSILD_FAKE_ACP_AGENT, dir / "agent" / "hermes");
    fs::remove(bin / "hermes");
    write_program(bin / "hermes", "#!/bin/sh\nexec " + quoted((dir / "agent" / "hermes").string()) +
                                      " pids " + quoted(pids.string()) + " grandchild " +
                                      quoted(pids.string()) + "\n");
    fake.emplace(test_support::FAKE_SERVICE_PROGRAM,
                 test_support::FakeServiceOptions{Json{{"rules", rules()}}});
    fs::create_directories(config.parent_path());
    // The update check goes nowhere.
    extra_env = {"https_proxy=http://127.0.0.1:" + std::to_string(closed_port())};
  }

  // A hand-written file that names the service and an agent of its own,
  // with no credentials.
  std::string unpaired_file() const {
    return fmt::format(
        "# Written by hand for this machine.\n"
        "[harness]\n"
        "# The agent used before.\n"
        "command = \"my-agent\"\n\n"
        "[workspace]\n"
        "path = '{}'\n\n"
        "# The service on loopback.\n"
        "[tessil]\n"
        "api_url = '{}'\n"
        "storage_url = '{}'\n"
        "web_url = '{}'\n",
        work.string(), fake->url("/api"), fake->url("/storage"), fake->url("/web"));
  }

  std::string paired_file() const {
    return fmt::format(
        "[harness]\ncommand = \"hermes\"\nargs = [\"acp\"]\n\n[workspace]\npath = '{}'\n\n"
        "[tessil]\napi_url = '{}'\nstorage_url = '{}'\nweb_url = '{}'\n\n"
        "[credentials]\nharness_id = '{}'\ntoken = '{}'\n",
        work.string(), fake->url("/api"), fake->url("/storage"), fake->url("/web"), kHarnessId,
        harness_token());
  }

  ::testing::AssertionResult shows_soon(const std::string& needle) const {
    return shows(needle, test::scaled(10s));
  }

  // The pids the agents and their grandchildren wrote.
  std::vector<pid_t> agent_pids(std::string_view kind) const {
    std::vector<pid_t> out;
    for (auto& e : fs::directory_iterator(pids))
      if (e.path().filename().string().starts_with(kind)) out.push_back(fakes::read_pid(e.path()));
    return out;
  }

  // Waits for `n` pid files of the kind; the agent writes its own once it
  // runs.
  std::size_t wait_for_pids(std::string_view kind, std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + test::scaled(10s);
    while (agent_pids(kind).size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    return agent_pids(kind).size();
  }

  // Ended by `stop`: status 0 within 10 s, every agent process gone (the
  // grandchild too, which only the core's stop of the agent's group ends),
  // the lock free and the terminal as it was.
  void expect_stopped_well(const std::function<void()>& stop) {
    auto agents = agent_pids("agent-");
    auto grandchildren = agent_pids("grandchild-");
    ASSERT_FALSE(agents.empty());
    ASSERT_FALSE(grandchildren.empty());
    const auto began = std::chrono::steady_clock::now();
    stop();
    auto code = status(test::scaled(10s));
    ASSERT_TRUE(code) << screen();
    EXPECT_EQ(*code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, test::scaled(10s));
    for (pid_t pid : agents) EXPECT_TRUE(fakes::dies_soon(pid)) << "agent " << pid;
    for (pid_t pid : grandchildren) EXPECT_TRUE(fakes::dies_soon(pid)) << "grandchild " << pid;
    EXPECT_TRUE(config::acquire_instance_lock(config).has_value());
    expect_terminal_restored();
  }

  fs::path pids = dir / "pids";
  std::optional<FakeService> fake;
};

TEST_F(ServingPanel, TheMainRoadFromQuickstartToServingAndQuit) {
  write_file(config, unpaired_file());
  // Wide enough for a whole log line on the Logs tab.
  start({}, 120, 30);
  ASSERT_TRUE(shows_soon("Custom: my-agent"));
  auto quickstart = screen();
  EXPECT_NE(quickstart.find("Hermes Agent"), std::string::npos) << quickstart;
  EXPECT_NE(quickstart.find(work.string()), std::string::npos) << quickstart;

  // From the custom row up to Hermes, choose it, down to the button.
  keys("Up Enter Down Down Down Enter");
  ASSERT_TRUE(shows_soon("Pair tessild"));
  keys("c");
  EXPECT_TRUE(shows_soon("copied " + std::string(kCode)));
  const std::string link = fake->url("/web") + "/settings/harness?pair=" + std::string(kCode);
  auto pairing = screen();
  EXPECT_NE(pairing.find(std::string(kCode)), std::string::npos) << pairing;
  EXPECT_NE(pairing.find(link), std::string::npos) << pairing;
  EXPECT_TRUE(file_holds(dir / "xdg-open.log", link, test::scaled(5s)));
  EXPECT_TRUE(file_holds(dir / "wl-copy.log", kCode, test::scaled(5s)));

  // Rewritten in place: the comments and the service stay, the agent is
  // Hermes now.
  auto rewritten = read_file(config);
  for (const char* kept : {"# Written by hand for this machine.", "# The agent used before.",
                           "# The service on loopback."})
    EXPECT_NE(rewritten.find(kept), std::string::npos) << kept << " in\n" << rewritten;
  EXPECT_NE(rewritten.find("command = \"hermes\""), std::string::npos) << rewritten;
  EXPECT_NE(rewritten.find(fake->url("/storage")), std::string::npos) << rewritten;

  ASSERT_TRUE(shows_soon("paired and serving"));
  // The fake logs a request on a thread of its own, maybe after its answer.
  const std::string claim = "/storage/harness-pairings/" + std::string(kPairingId) + "/claim";
  ASSERT_TRUE(fake->wait_for_request_to(claim, 3, test::scaled(5s)));
  std::size_t claims = 0;
  for (auto& r : fake->requests()) claims += r["target"].get<std::string>().ends_with("/claim");
  EXPECT_EQ(claims, 3u);
  EXPECT_NE(read_file(config).find(harness_token()), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(shows_soon("● connected"));
  EXPECT_TRUE(shows_soon("⏵ serving SSE"));

  ASSERT_EQ(wait_for_pids("agent-", 1), 1u) << screen();
  ASSERT_EQ(wait_for_pids("grandchild-", 1), 1u) << screen();
  const pid_t agent = agent_pids("agent-").front();
  ASSERT_TRUE(shows_soon("hermes · pid " + std::to_string(agent)));
  auto proc = line_with(screen(), "Harness proc");
  ASSERT_TRUE(proc) << screen();
  EXPECT_NE(proc->find("hermes · pid " + std::to_string(agent)), std::string::npos) << *proc;

  // One trigger on the event stream opens a session; the service lists it.
  ASSERT_TRUE(fake->wait_for_event("stream_opened", test::scaled(10s)));
  fake->command(
      {{"cmd", "stream"}, {"events", Json::array({{{"data", test_support::mention_event()}}})}});
  ASSERT_TRUE(fake->wait_for(
      [](const Json& e) {
        return e["event"] == "request" && e["target"].get<std::string>().ends_with("/control");
      },
      test::scaled(10s)));
  fake->answer(
      {{"method", "GET"}, {"path", "/storage/harnesses/me/sessions"}, {"body", session_list()}});
  keys("2");
  ASSERT_TRUE(shows_soon("Look at doc-7"));
  auto row = line_with(screen(), "Look at doc-7");
  ASSERT_TRUE(row);
  EXPECT_NE(row->find("@scout"), std::string::npos) << *row;
  EXPECT_NE(row->find("event"), std::string::npos) << *row;

  keys("4");
  EXPECT_TRUE(shows_soon("daemon listening for agent triggers over SSE"));
  expect_stopped_well([&] { keys("q"); });
}

// A signal from another process ends serving as q does.
struct SignalledWhileServing : ServingPanel, ::testing::WithParamInterface<int> {};

TEST_P(SignalledWhileServing, StopsTheCoreAndItsAgent) {
  write_file(config, paired_file());
  start({});
  ASSERT_TRUE(shows_soon("⏵ serving SSE"));
  ASSERT_EQ(wait_for_pids("grandchild-", 1), 1u) << screen();
  expect_stopped_well([&] { ::kill(pid(), GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledWhileServing, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

}  // namespace
}  // namespace tessild::cli::serving_panel
