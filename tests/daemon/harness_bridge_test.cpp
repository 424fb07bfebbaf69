// The bridge's runs with real agents on the real clock, behind a scripted
// connector whose links are in-memory queues.
#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "base/async/task.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "daemon/bridge_support.hpp"
#include "daemon/harness_bridge.hpp"
#include "daemon/line_relay.hpp"
#include "daemon/prompt_tracker.hpp"
#include "daemon/support.hpp"
#include "support/log_capture.hpp"

namespace tessild::daemon {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FAKE_ACP_AGENT;
using testing::FAKE_AGENT;
using testing::rejected;
using testing::ScriptedGateway;

using testing::kAcpReady;
using testing::kDisconnected;
constexpr const char* kInitialized = R"({"protocolVersion":1,"agentCapabilities":{}})";
using testing::kEnded;

runtime::ToRuntimeMessage gateway_message(std::string_view text) {
  auto message = runtime::read_to_runtime_message(text);
  EXPECT_TRUE(message) << text;
  return std::move(*message);
}

class BridgeRun : public ::testing::Test {
 protected:
  // Every attempt after the script's end hangs.
  void start(std::vector<std::string> args, std::string program = FAKE_ACP_AGENT,
             std::function<std::optional<runtime::ConnectOutcome>(std::size_t)> script = {}) {
    if (!script) script = [this](std::size_t) { return gateway.connected(); };
    gateway_script = std::move(script);
    auto [flag, receiver] = async::make_watch(false);
    connected.emplace(std::move(receiver));
    auto flag_seen = *connected;
    auto observer = agent::LineSink([this, flag_seen](std::string_view, agent::LineDirection) {
      std::lock_guard lock(mutex);
      flag_during_lines.push_back(flag_seen.borrow());
    });
    BridgeInputs inputs{"ws://gateway/runtime/ws",
                        token,
                        {std::move(program), std::move(args), {}},
                        dir.path,
                        tracker,
                        std::move(flag),
                        observer,
                        std::nullopt};
    BridgeOptions options{.clock = async::real_clock()};
    options.connector = gateway.connector();
    task = async::spawn(io.get_executor(), run_harness_bridge(std::move(inputs), options));
  }

  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    return testing::run_until(io, done, limit);
  }
  // What the gateway of the link got so far, as written on the wire.
  std::vector<std::string>& got(std::size_t link) {
    while (received.size() <= link) received.emplace_back();
    while (auto m = gateway.links[link].from_bridge.try_receive())
      received[link].push_back(*runtime::write_from_runtime_message(*m));
    return received[link];
  }
  bool got_line(std::size_t link, std::string_view line) {
    if (gateway.links.size() <= link) return false;
    auto& lines = got(link);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  void send(std::size_t link, std::string_view text) {
    ASSERT_TRUE(gateway.links[link].to_bridge->send(gateway_message(text)));
  }
  std::size_t ended() const {
    return capture.find(log::Level::Info, kRuntimeLogTarget, kEnded).size() +
           capture.find(log::Level::Warn, kRuntimeLogTarget, kEnded).size();
  }
  std::string file(const char* name) const { return (dir.path / name).string(); }
  // Aborts the bridge and lets what it dropped wind down.
  void drop_bridge() {
    task = {};
    io.restart();
    io.run_for(50ms);
  }

  test_support::ScopedCapture capture;
  asio::io_context io;
  testing::TempDir dir;
  std::string token = "tok-SECRET";
  std::shared_ptr<PromptTracker> tracker = std::make_shared<PromptTracker>();
  std::function<std::optional<runtime::ConnectOutcome>(std::size_t)> gateway_script;
  ScriptedGateway gateway{async::real_clock(), [this](std::size_t n) { return gateway_script(n); }};
  std::optional<async::WatchReceiver<bool>> connected;
  std::mutex mutex;
  std::vector<bool> flag_during_lines;
  std::deque<std::vector<std::string>> received;
  async::Task<void> task;
};

std::function<std::optional<runtime::ConnectOutcome>(std::size_t)> links(ScriptedGateway& gateway,
                                                                         std::size_t count) {
  return [&gateway, count](std::size_t n) -> std::optional<runtime::ConnectOutcome> {
    if (n < count) return gateway.connected();
    return std::nullopt;
  };
}

TEST_F(BridgeRun, AnnouncesRelaysAndSaysGoodbyeInOrder) {
  start({"out", R"({"jsonrpc":"2.0","method":"a"}\n{"jsonrpc":"2.0","method":"b"}\n)", "exit", "0"},
        FAKE_ACP_AGENT, links(gateway, 1));
  ASSERT_TRUE(until([&] { return ended() == 1; }));
  EXPECT_EQ(got(0), (std::vector<std::string>{
                        kAcpReady,
                        R"({"type":"acp","jsonrpc":"2.0","method":"a","params":null})",
                        R"({"type":"acp","jsonrpc":"2.0","method":"b","params":null})",
                        kDisconnected,
                    }));
  EXPECT_EQ(capture.find(log::Level::Info, kRuntimeLogTarget, kEnded).size(), 1u);
  auto starting = capture.find(log::Level::Info, kRuntimeLogTarget, "harness bridge starting");
  ASSERT_EQ(starting.size(), 1u);
  EXPECT_EQ(starting[0].field("adopted"), "false");
  EXPECT_EQ(flag_during_lines, (std::vector<bool>{true, true}));
  EXPECT_FALSE(connected->borrow());
}

TEST_F(BridgeRun, AFailedExitEndsTheRunWithItsStderr) {
  start({"err", "boom\\n", "sleep", "50", "exit", "3"}, FAKE_ACP_AGENT, links(gateway, 1));
  ASSERT_TRUE(until([&] { return ended() == 1; }));
  auto warns = capture.find(log::Level::Warn, kRuntimeLogTarget, kEnded);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].field("error"), R"(Harness("Process exited with exit code: 3: boom\n"))");
  EXPECT_EQ(got(0), (std::vector<std::string>{kAcpReady, kDisconnected}));
}

TEST_F(BridgeRun, ACrashMidPromptClearsTheTrackerAndTheNextRunStartsAnew) {
  start({"pid", file("pid"), "await", "session/prompt"}, FAKE_ACP_AGENT, links(gateway, 2));
  ASSERT_TRUE(until([&] { return got_line(0, kAcpReady); }));
  pid_t first = fakes::read_pid(file("pid"));
  ASSERT_GT(first, 0);
  std::filesystem::remove(file("pid"));
  send(
      0,
      R"({"type":"acp","jsonrpc":"2.0","id":5,"method":"session/prompt","params":{"sessionId":"s","prompt":[]}})");
  ASSERT_TRUE(until([&] { return !tracker->ids().empty(); }));
  ::kill(first, SIGKILL);
  ASSERT_TRUE(until([&] { return ended() == 1; }));
  EXPECT_TRUE(tracker->ids().empty());
  EXPECT_EQ(got(0).back(), kDisconnected);
  auto warns = capture.find(log::Level::Warn, kRuntimeLogTarget, kEnded);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].field("error"), R"x(Harness("Process exited with signal: 9 (SIGKILL)"))x");
  ASSERT_TRUE(until([&] { return gateway.links.size() == 2 && got_line(1, kAcpReady); }));
  pid_t second = fakes::read_pid(file("pid"));
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  drop_bridge();
  EXPECT_TRUE(fakes::dies_soon(second));
}

TEST_F(BridgeRun, AnUnansweredPromptStaysTrackedWhileCancelAndProbesGetThrough) {
  start({"pid", file("pid"), "record", file("lines"), "answer", "initialize", kInitialized,
         "answer", "session/new", R"({"sessionId":"s1","configOptions":[]})"},
        FAKE_ACP_AGENT, links(gateway, 1));
  ASSERT_TRUE(until([&] { return got_line(0, kAcpReady); }));
  pid_t agent = fakes::read_pid(file("pid"));
  send(
      0,
      R"({"type":"acp","jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1}})");
  send(
      0,
      R"({"type":"acp","jsonrpc":"2.0","id":2,"method":"session/new","params":{"cwd":"/w","mcpServers":[]}})");
  send(
      0,
      R"({"type":"acp","jsonrpc":"2.0","id":3,"method":"session/prompt","params":{"sessionId":"s1","prompt":[]}})");
  const std::string cancel =
      R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s1"}})";
  send(0, R"({"type":"acp",)" + cancel.substr(1));
  gateway.links[0].to_bridge->send(runtime::ModelProbeRequest{});
  gateway.links[0].to_bridge->send(runtime::ModelProbeRequest{});
  const std::string answered =
      R"({"type":"modelProbeResponse","result":{"status":"available","configOptions":[]}})";
  ASSERT_TRUE(until([&] {
    auto& lines = got(0);
    return std::count(lines.begin(), lines.end(), answered) == 2;
  }));
  EXPECT_EQ(tracker->ids(), std::vector<std::string>{"3"});
  auto recorded = testing::file_lines(file("lines"));
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), cancel), recorded.end());
  gateway.links[0].to_bridge.reset();
  ASSERT_TRUE(until([&] { return ended() == 1; }));
  EXPECT_TRUE(fakes::dies_soon(agent));
  EXPECT_EQ(capture.find(log::Level::Info, kRuntimeLogTarget, kEnded).size(), 1u);
  EXPECT_TRUE(tracker->ids().empty());
}

TEST_F(BridgeRun, AGrandchildHoldingTheOutputIsStoppedAfterTheDrain) {
  start({"grandchild", file("grandchild"), "exit", "0"}, FAKE_AGENT, links(gateway, 1));
  ASSERT_TRUE(until([&] { return ended() == 1; }));
  EXPECT_EQ(
      capture.find(log::Level::Debug, kHarnessLogTarget, "agent output stayed open after it exited")
          .size(),
      1u);
  EXPECT_EQ(capture.find(log::Level::Info, kRuntimeLogTarget, kEnded).size(), 1u);
  EXPECT_TRUE(fakes::dies_soon(fakes::read_pid(file("grandchild"))));
}

TEST_F(BridgeRun, AnAgentThatClosedItsOutputIsKilledAfterTheExitWait) {
  start({"pid", file("pid"), "closeout"}, FAKE_ACP_AGENT, links(gateway, 1));
  ASSERT_TRUE(until([&] { return ended() == 1; }));
  EXPECT_EQ(capture.find(log::Level::Info, kRuntimeLogTarget, kEnded).size(), 1u);
  EXPECT_TRUE(fakes::dies_soon(fakes::read_pid(file("pid"))));
}

TEST_F(BridgeRun, AResumedSessionGetsNoNoteOnTheNextLink) {
  start({"pid", file("pid"), "record", file("lines"), "answer", "session/new",
         R"({"sessionId":"s1"})"},
        FAKE_ACP_AGENT, links(gateway, 2));
  ASSERT_TRUE(until([&] { return got_line(0, kAcpReady); }));
  pid_t first = fakes::read_pid(file("pid"));
  std::filesystem::remove(file("pid"));
  send(
      0,
      R"({"type":"acp","jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/w","mcpServers":[]}})");
  ASSERT_TRUE(until([&] { return got(0).size() == 2; }));
  gateway.links[0].to_bridge.reset();
  ASSERT_TRUE(until([&] { return ended() == 1; }));
  EXPECT_EQ(capture.find(log::Level::Info, kRuntimeLogTarget, kEnded).size(), 1u);
  EXPECT_TRUE(fakes::dies_soon(first));

  ASSERT_TRUE(until([&] { return gateway.links.size() == 2 && got_line(1, kAcpReady); }));
  const std::string prompt =
      R"({"jsonrpc":"2.0","id":2,"method":"session/prompt","params":{"sessionId":"s1","prompt":[]}})";
  send(1, R"({"type":"acp",)" + prompt.substr(1));
  ASSERT_TRUE(until([&] { return testing::file_lines(file("lines")).size() == 2; }));
  EXPECT_EQ(testing::file_lines(file("lines"))[1], prompt);
  drop_bridge();
}

TEST_F(BridgeRun, ProbesStillRunningAtTheRunEndSendNothing) {
  start({"record", file("lines")}, FAKE_ACP_AGENT, links(gateway, 1));
  ASSERT_TRUE(until([&] { return got_line(0, kAcpReady); }));
  gateway.links[0].to_bridge->send(runtime::ModelProbeRequest{});
  gateway.links[0].to_bridge->send(runtime::ModelProbeRequest{});
  // Both instances are up at once, each waiting for its "initialize".
  ASSERT_TRUE(until([&] { return testing::file_lines(file("lines")).size() == 2; }));
  gateway.links[0].to_bridge.reset();
  ASSERT_TRUE(until([&] { return ended() == 1; }));
  io.run_for(100ms);
  EXPECT_EQ(got(0), (std::vector<std::string>{kAcpReady, kDisconnected}));
}

TEST_F(BridgeRun, DroppingTheBridgeWhileRunningKillsTheAgentQuietly) {
  start({"pid", file("pid")}, FAKE_ACP_AGENT, links(gateway, 1));
  ASSERT_TRUE(until([&] { return got_line(0, kAcpReady); }));
  pid_t agent = fakes::read_pid(file("pid"));
  capture.sink().clear();
  drop_bridge();
  EXPECT_TRUE(fakes::dies_soon(agent));
  EXPECT_TRUE(connected->is_closed());
  EXPECT_EQ(got(0), std::vector<std::string>{kAcpReady});
  EXPECT_TRUE(gateway.links[0].from_bridge.try_receive().error() == async::TryRecvError::Closed);
  for (const auto& r : capture.sink().records())
    EXPECT_NE(r.target, kRuntimeLogTarget) << r.message;
}

TEST_F(BridgeRun, TenThousandLinesEachWayArriveWholeAndInOrder) {
  start({"echo"}, FAKE_AGENT, links(gateway, 1));
  ASSERT_TRUE(until([&] { return got_line(0, kAcpReady); }));
  constexpr int kN = 10000;
  auto line = [](int i) {
    return R"({"type":"acp","jsonrpc":"2.0","method":"session/update","params":{"n":)" +
           std::to_string(i) + R"(,"pad":")" + std::string(200, 'p') + R"("}})";
  };
  for (int i = 0; i < kN; ++i) send(0, line(i));
  // About 2 s here, but near a minute under the sanitizers on a busy
  // machine: each run of ready lines costs a select wake-up both ways.
  ASSERT_TRUE(until([&] { return got(0).size() == kN + 1; }, 100s));
  for (int i = 0; i < kN; ++i) ASSERT_EQ(got(0)[i + 1], line(i)) << i;
  std::size_t stdin_lines = 0;
  for (const auto& r : capture.sink().records()) {
    EXPECT_EQ(log::format_line(r).find("SECRET"), std::string::npos);
    if (r.message == "acp line" && r.field("direction") == "Stdin") ++stdin_lines;
  }
  EXPECT_EQ(stdin_lines, static_cast<std::size_t>(kN));
  EXPECT_EQ(gateway.tokens, std::vector<std::string>{token});
  drop_bridge();
}

// A burst the agent wrote at once is relayed a bounded run at a time: after
// each run the rest of the thread gets its turn, an abort among it, which
// then cuts the burst short.
TEST_F(BridgeRun, ABurstOfAgentLinesGivesWayToOtherWorkAndToAnAbort) {
  constexpr std::size_t kN = 2500;  // more than one read of the pipe takes
  std::string burst;
  for (std::size_t i = 0; i < kN; ++i)
    burst += R"({"jsonrpc":"2.0","method":"a"})"
             "\n";
  start({"waitfor", file("go"), "out", burst, "sleep", "60000"}, FAKE_AGENT, links(gateway, 1));
  ASSERT_TRUE(until([&] { return got_line(0, kAcpReady); }));
  std::ofstream(file("go")).close();
  // Handler by handler, which is how the thread's other work is scheduled.
  auto& from_bridge = gateway.links[0].from_bridge;
  std::size_t relayed = 0, most_in_one_turn = 0;
  bool closed = false;
  for (auto deadline = std::chrono::steady_clock::now() + 15s;
       !closed && std::chrono::steady_clock::now() < deadline;) {
    io.run_one_for(10ms);
    std::size_t turn = 0;
    for (;;) {
      auto m = from_bridge.try_receive();
      if (!m) {
        closed = m.error() == async::TryRecvError::Closed;
        break;
      }
      if (std::holds_alternative<runtime::Acp>(*m)) ++turn;
    }
    most_in_one_turn = std::max(most_in_one_turn, turn);
    relayed += turn;
    if (relayed > 0 && task.valid()) task = {};
  }
  ASSERT_TRUE(closed);
  EXPECT_GT(relayed, 0u);
  EXPECT_LE(most_in_one_turn, 128u);
  EXPECT_LT(relayed, kN / 4);
}

}  // namespace
}  // namespace tessild::daemon
