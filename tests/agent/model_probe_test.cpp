/*
 * Runs the model probe against real child processes and checks the one response each probe hands
 * over. Most tests start a fake agent whose arguments are a small script: which request to answer
 * or refuse, what to print, when to sleep or exit. model_probe_task() starts the agent, talks to
 * it and passes the outcome to Responses, which keeps it as link text. Files in the probe's
 * temporary directory, such as the pid and the recorded input lines, show what the agent saw and
 * whether it still lives. Only the timeout test uses a manual clock; the others run in real time.
 */
#include "agent/model_probe.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <cstdlib>

#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/acp_test_support.hpp"
#include "agent/executable.hpp"
#include "agent/support.hpp"
#include "base/async/task.hpp"
#include "base/log.hpp"
#include "platform/process.hpp"
#include "support/log_capture.hpp"
#include "support/sdk_agent.hpp"

namespace tessild::agent {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FAKE_ACP_AGENT;
using Clock = std::chrono::steady_clock;

constexpr const char* kInitialized = R"({"protocolVersion":1,"agentCapabilities":{}})";

// The runtime link's queue: keeps each response as the message the link
// would send.
class Responses final : public ModelProbeResponses {
 public:
  // on_send runs before the response is stored or refused, so it sees the state at the moment of
  // sending. It runs with mutex_ held and so must not call messages(), which locks the same
  // non-recursive mutex.
  bool send_model_probe_response(ModelProbeResult result) override {
    std::lock_guard lock(mutex_);
    if (on_send) on_send();
    if (closed) return false;
    std::string out;
    json::Writer w(out);
    w.begin_object().key("type").string("modelProbeResponse").key("result");
    write_model_probe_result(w, result);
    w.end_object();
    sent.push_back(std::move(out));
    return true;
  }

  // Returns a copy made under the lock, so the caller holds no reference into the guarded vector.
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return sent;
  }

  // Tests set this and on_send before the probe starts; nothing locks around those writes.
  bool closed = false;
  std::function<void()> on_send;

 private:
  std::mutex mutex_;
  std::vector<std::string> sent;
};

// The result must already be JSON text, as it is put in unquoted.
std::string response(std::string_view result) {
  return R"({"type":"modelProbeResponse","result":)" + std::string(result) + "}";
}

// The message is not escaped, so it must hold no quotes, backslashes or control characters.
std::string failure(std::string_view message) {
  return response(R"({"status":"error","message":")" + std::string(message) + R"("})");
}

// Polls every 10 ms and looks once more after the limit, so a process that ends during the last
// sleep still counts as gone. A limit of zero makes a single check.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  for (auto until = Clock::now() + limit; Clock::now() < until;) {
    if (!testing::process_alive(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return !testing::process_alive(pid);
}

// A file that cannot be opened gives an empty list, so a missing record shows up as a failed
// comparison in the test.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct Probe {
  testing::TempDir dir;
  std::shared_ptr<Responses> responses = std::make_shared<Responses>();

  // The temporary directory is also the agent's working directory, and it is what the probe sends
  // as cwd in session/new.
  AgentLaunch launch(std::vector<std::string> script) const {
    return AgentLaunch{FAKE_ACP_AGENT, std::move(script), dir.path, {}};
  }
  std::string file(const char* name) const { return (dir.path / name).string(); }

  // On the manual clock when given one, in real time otherwise.
  void run(AgentLaunch l, async::ManualClock* clock = nullptr) {
    asio::io_context io;
    // The probe must wait on the very clock that run_body() moves forward; on another one its
    // timeout would not come when manual time advances.
    async::Clock& on = clock ? *clock : async::real_clock();
    testing::run_body(io, model_probe_task(std::move(l), responses, {on}), clock);
  }
};

// Ending the probe's agent, still running after its answer, cancels its
// standard-error read; that is no failure to report.
TEST(ModelProbe, EndingTheAgentLogsNoWarning) {
  Probe p;
  test_support::ScopedCapture capture;
  asio::io_context io;
  testing::run_body(
      io, model_probe_task(p.launch({"answer", "initialize", kInitialized, "answer", "session/new",
                                     R"({"sessionId":"s1","configOptions":[]})", "sleep", "5000"}),
                           p.responses, {async::real_clock()}));
  // The cancelled read ends after the probe has answered.
  io.restart();
  // Real time, since the leftover read ends through the operating system. The call returns earlier
  // if the context runs out of work.
  io.run_for(300ms);
  ASSERT_EQ(p.responses->messages().size(), 1u);
  // Levels grow as messages become less severe, so anything above Warn is allowed and a warning or
  // an error fails the test.
  for (const auto& r : capture.sink().records())
    EXPECT_GT(r.level, log::Level::Warn) << r.target << ": " << r.message;
}

TEST(ModelProbe, ReportsTheOptionsInTheAgentsOrderAfterEndingTheAgent) {
  Probe p;
  bool agent_gone_before_response = false;
  // Checked while the response is being sent, because looking after run() could not tell whether
  // the agent ended before or after it.
  p.responses->on_send = [&] {
    agent_gone_before_response = !testing::process_alive(testing::read_pid_file(p.file("pid")));
  };
  p.run(p.launch({"pid", p.file("pid"), "record", p.file("lines"), "answer", "initialize",
                  kInitialized, "answer", "session/new",
                  R"({"sessionId":"s1","configOptions":[)"
                  R"({"id":"b","name":"B","type":"boolean","currentValue":false},)"
                  R"({"id":"a","name":"A","type":"select","currentValue":"x",)"
                  R"("options":[{"value":"x","name":"X"}]}]})"}));
  // "b" comes before "a" as in the agent's answer; sorting by id would fail here.
  EXPECT_EQ(p.responses->messages(),
            std::vector<std::string>{
                response(R"({"status":"available","configOptions":[)"
                         R"({"id":"b","name":"B","type":"boolean","currentValue":false},)"
                         R"({"id":"a","name":"A","type":"select","currentValue":"x",)"
                         R"("options":[{"value":"x","name":"X"}]}]})")});
  EXPECT_TRUE(agent_gone_before_response);
  // Compares all the agent received, so any extra request or notification fails too. The ids count
  // up from 0, and cwd is the probe's own directory.
  EXPECT_EQ(lines_of(p.file("lines")),
            (std::vector<std::string>{
                R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1,)"
                R"("clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},)"
                R"("terminal":false}}})",
                R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":")" +
                    p.dir.path.string() + R"(","mcpServers":[]}})"}));
}

TEST(ModelProbe, EveryDescendantOfItsAgentEndsWithTheProbe) {
  Probe p;
  const std::string dir = p.dir.path.string();
  p.run(p.launch({"grandchild", dir, "session", dir, "daemon", dir, "answer", "initialize",
                  kInitialized, "answer", "session/new", R"({"sessionId":"s1"})"}));
  ASSERT_EQ(p.responses->messages().size(), 1u);
  std::vector<pid_t> pids;
  for (const char* kind : {"grandchild-", "session-", "daemon-"})
    for (pid_t pid : fakes::pids_in(p.dir.path, kind)) pids.push_back(pid);
  // Without this count, pid files that were never written would leave an empty list, and the next
  // check would pass without testing anything.
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_EQ(fakes::alive_after(pids, 1s), std::vector<pid_t>{});
}

TEST(ModelProbe, AnswerWithoutConfigOptionsGivesAnEmptyList) {
  Probe p;
  p.run(p.launch(
      {"answer", "initialize", kInitialized, "answer", "session/new", R"({"sessionId":"s1"})"}));
  EXPECT_EQ(p.responses->messages(),
            std::vector<std::string>{response(R"({"status":"available","configOptions":[]})")});
}

// Blank lines, text that is no JSON, a long line, an answer to an id never
// asked, a notification and invalid UTF-8 come before the real answers.
TEST(ModelProbe, OddAgentOutputDoesNotDisturbTheExchange) {
  Probe p;
  // Line ends are passed as the two characters backslash and n, not as real newlines. The byte
  // 0xff can occur in no valid UTF-8. The long line keeps the whole argument near 100 kB; on Linux
  // a single argument must stay below 128 KiB or the agent could not be started.
  std::string noise = "\\n\\r\\nnot json\\n{\"a\":\"" + std::string(100000, 'x') +
                      "\"}\\n{\"jsonrpc\":\"2.0\",\"id\":77,\"result\":{}}\\n"
                      "{\"jsonrpc\":\"2.0\",\"method\":\"session/update\",\"params\":{}}\\n"
                      "\xff\\n";
  // The noise is sent twice, so that it precedes the answer to initialize as well as the one to
  // session/new.
  p.run(p.launch({"out", noise, "answer", "initialize", kInitialized, "out", noise, "answer",
                  "session/new", R"({"sessionId":"s1"})"}));
  EXPECT_EQ(p.responses->messages(),
            std::vector<std::string>{response(R"({"status":"available","configOptions":[]})")});
}

TEST(ModelProbe, FailuresGiveTheirFixedMessages) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    const char* message;
  };
  // How the agent ends decides the message. A refusal is a protocol failure while the agent keeps
  // running or ends cleanly, but the same refusal followed by exit 1 is a process failure. The
  // last case fails because its answer lacks protocolVersion. The sleeps of 60000 keep an agent
  // from ending on its own before the probe has judged it.
  const Case cases[] = {
      {"error answer, agent keeps running",
       {"refuse", "initialize", "-32000", "not now", "sleep", "60000"},
       "the ACP model probe protocol failed"},
      {"error answer, agent ends cleanly",
       {"answer", "initialize", kInitialized, "refuse", "session/new", "-32602", "bad"},
       "the ACP model probe protocol failed"},
      {"error answer, then exit 1",
       {"refuse", "initialize", "-32000", "not now", "exit", "1"},
       "the ACP model probe process failed"},
      {"exit before the answers",
       {"await", "initialize", "exit", "3"},
       "the ACP model probe process failed"},
      {"unreadable answer",
       {"answer", "initialize", R"({"agentCapabilities":{}})", "sleep", "60000"},
       "the ACP model probe protocol failed"},
  };
  for (const auto& c : cases) {
    // A fresh probe for each case, so that exactly one response is expected each time.
    Probe p;
    p.run(p.launch(c.script));
    EXPECT_EQ(p.responses->messages(), std::vector<std::string>{failure(c.message)}) << c.name;
  }
}

TEST(ModelProbe, MissingCommandIsAProcessFailure) {
  Probe p;
  // A command that cannot be started gives the same message as an agent that dies early; the
  // response does not tell them apart.
  p.run(AgentLaunch{"tessild-no-such-agent", {}, p.dir.path, {}});
  EXPECT_EQ(p.responses->messages(),
            std::vector<std::string>{failure("the ACP model probe process failed")});
}

TEST(ModelProbe, AgentThatNeverAnswersTimesOutAfterTenSecondsAndIsKilled) {
  Probe p;
  // Lets the timeout pass without a real wait of ten seconds. The agent's own sleep still runs in
  // real time, so it is alive when the timeout strikes and has to be killed.
  async::ManualClock clock;
  auto started = clock.now();
  Clock::duration elapsed{};
  bool agent_gone_before_response = false;
  p.responses->on_send = [&] {
    // Measured on the manual clock at the moment of sending. Real time could only show that at
    // least ten seconds had passed, whereas here exactly 10 s can be demanded.
    elapsed = clock.now() - started;
    agent_gone_before_response = !testing::process_alive(testing::read_pid_file(p.file("pid")));
  };
  p.run(p.launch({"pid", p.file("pid"), "await", "initialize", "sleep", "60000"}), &clock);
  EXPECT_EQ(p.responses->messages(),
            std::vector<std::string>{failure("the ACP model probe timed out")});
  EXPECT_EQ(elapsed, 10s);
  EXPECT_TRUE(agent_gone_before_response);
}

TEST(ModelProbe, TwoRequestsStartTwoAgentsAndGiveTwoResponses) {
  Probe p;
  auto launch = p.launch({"record", p.file("lines"), "answer", "initialize", kInitialized, "answer",
                          "session/new", R"({"sessionId":"s"})"});
  asio::io_context io;
  // The coroutine uses the captures of a temporary lambda. They stay valid because run_body()
  // returns only after the body has finished, and the lambda lives until the end of that whole
  // statement.
  testing::run_body(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto first =
        async::spawn(executor, model_probe_task(launch, p.responses, {async::real_clock()}));
    auto second =
        async::spawn(executor, model_probe_task(launch, p.responses, {async::real_clock()}));
    (void)co_await first.join();
    (void)co_await second.join();
  }());
  auto available = response(R"({"status":"available","configOptions":[]})");
  EXPECT_EQ(p.responses->messages(), (std::vector<std::string>{available, available}));
  // Both agents record into the same file and their lines may mix, so only the number of
  // initialize requests is compared: one from each agent makes 2.
  std::size_t initializes = 0;
  for (const auto& line : lines_of(p.file("lines")))
    initializes += line.find(R"("method":"initialize")") != std::string::npos;
  EXPECT_EQ(initializes, 2u);
}

TEST(ModelProbe, ClosedQueueDropsTheResponseSilently) {
  test_support::ScopedCapture capture;
  Probe p;
  p.responses->closed = true;
  p.run(p.launch(
      {"answer", "initialize", kInitialized, "answer", "session/new", R"({"sessionId":"s"})"}));
  EXPECT_TRUE(p.responses->messages().empty());
  // Stricter than a check for warnings: even an Info message fails, so a dropped response may be
  // logged only at a quieter level.
  for (const auto& r : capture.sink().records())
    EXPECT_GT(static_cast<int>(r.level), static_cast<int>(log::Level::Info)) << r.message;
}

TEST(ModelProbe, AbortedProbeKillsItsAgentAndSendsNothing) {
  Probe p;
  asio::io_context io;
  pid_t pid = 0;
  testing::run_body(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto probe = async::spawn(
        executor,
        model_probe_task(p.launch({"pid", p.file("pid"), "await", "initialize", "sleep", "60000"}),
                         p.responses, {async::real_clock()}));
    asio::steady_timer timer(executor);
    // Waits until the agent has written its pid, at most 300 rounds of 10 ms or about 3 s; the pid
    // reads as 0 until then. Aborting earlier could stop the probe before there was an agent to
    // kill.
    for (int i = 0; i < 300 && (pid = testing::read_pid_file(p.file("pid"))) == 0; ++i) {
      timer.expires_after(10ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    probe.abort();
    co_await probe.ready();
    // Let the released parts unwind.
    timer.expires_after(50ms);
    co_await timer.async_wait(asio::use_awaitable);
  }());
  // Had the agent never started, pid would still be 0 and the checks below would say nothing about
  // it.
  ASSERT_GT(pid, 0);
  // The context no longer runs at this point, so the agent's end may not depend on a handler still
  // waiting there.
  EXPECT_TRUE(gone_within(pid, 2s));
  EXPECT_TRUE(p.responses->messages().empty());
}

TEST(ModelProbe, ReportsExactlyTheOptionsOfAnSdkAgent) {
  std::string why_not;
  auto sdk = test_support::find_sdk_agent(why_not);
  // A missing SDK agent fails the test with the reason found; it is not skipped.
  ASSERT_TRUE(sdk) << why_not;
  Probe p;
  p.run(AgentLaunch{sdk->node.string(), {sdk->script.string()}, p.dir.path, {}});
  // Covers what the fake agent's answers above leave out: a category, descriptions on an option
  // and on a value, a grouped list and a _meta member, which must come through as the agent gave
  // it.
  EXPECT_EQ(
      p.responses->messages(),
      std::vector<std::string>{response(
          R"({"status":"available","configOptions":[)"
          R"({"id":"model","name":"Model","description":"Which model answers","category":"model",)"
          R"("type":"select","currentValue":"small","options":[{"value":"small","name":"Small"},)"
          R"({"value":"large","name":"Large","description":"Slower, better"}]},)"
          R"({"id":"fast","name":"Fast mode","type":"boolean","currentValue":true,)"
          R"("_meta":{"source":"sdk-agent"}},)"
          R"({"id":"effort","name":"Effort","category":"thought_level","type":"select",)"
          R"("currentValue":"low","options":[{"group":"basic","name":"Basic",)"
          R"("options":[{"value":"low","name":"Low"}]}]}]})")});
}

}  // namespace
}  // namespace tessild::agent
