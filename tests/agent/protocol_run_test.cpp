/*
 * Runs a fake agent process against one end of an in-memory protocol connection and checks how the
 * run ends when either side stops first. A test keeps the client end in scope to hold the
 * conversation open, or destroys it beforehand to close it. The side that remains gets a grace of
 * one second, which the tests measure with the real clock and confirm through captured debug
 * records. The last tests drive the line stream and the line sink below the run directly over
 * pipes, without a process.
 */
#include "agent/protocol_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/acp_test_support.hpp"
#include "agent/support.hpp"
#include "base/async/task.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "support/log_capture.hpp"

namespace tessild::agent {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FAKE_ACP_AGENT;
using RunResult = std::expected<void, acp::Error>;
using Clock = std::chrono::steady_clock;

// The script is a flat list of action words and their operands, which the fake carries out in
// order: "sleep", "30000" is one action.
AgentProcessSpec fake_agent(std::vector<std::string> script) {
  return new_agent_process_spec(FAKE_ACP_AGENT, std::move(script), "/tmp");
}

// Polls for up to five seconds and returns 0 when no process id appears, so callers check for a
// positive value. It blocks its thread, so it must not be called where the io_context has to make
// progress.
pid_t wait_for_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 500; ++i) {
    if (pid_t pid = testing::read_pid_file(file); pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// Gives a placeholder for a success or an error without text, so a failed expectation prints
// something readable instead of dereferencing nothing.
std::string data_of(const RunResult& r) {
  if (r || !r.error().data_text()) return "<no error text>";
  return *r.error().data_text();
}

std::size_t records(const test_support::ScopedCapture& capture, std::string_view message) {
  return capture.find(log::Level::Debug, kAcpProcessLogTarget, message).size();
}

TEST(ProtocolRun, ProgramThatCannotStartFailsAtOnce) {
  test_support::ScopedCapture capture;
  asio::io_context io;
  auto [client, transport] = acp::make_connection();
  auto result =
      testing::run(io, run_agent_process(new_agent_process_spec("/nonexistent/agent", {}, "/tmp"),
                                         std::move(transport), {async::real_clock()}));
  EXPECT_TRUE(data_of(result).starts_with("Failed to spawn process: ")) << data_of(result);
  EXPECT_EQ(result.error().code, acp::Error::kInternalError);
  // A process that never started leaves no record under the process target.
  for (const auto& r : capture.sink().records()) EXPECT_NE(r.target, kAcpProcessLogTarget);
}

TEST(ProtocolRun, AgentLingeringAfterTheConversationIsTerminatedAfterTheGrace) {
  test_support::ScopedCapture capture;
  testing::TempDir dir;
  asio::io_context io;
  auto [client, transport] = acp::make_connection();
  { auto closed = std::move(client); }
  // The client end is already destroyed here, so the conversation is over before the agent starts.
  auto started = Clock::now();
  auto result = testing::run(
      io, run_agent_process(fake_agent({"pid", (dir.path / "pid").string(), "sleep", "30000"}),
                            std::move(transport), {async::real_clock()}));
  auto took = Clock::now() - started;
  // Being terminated by the run after the grace does not count as a failed exit.
  EXPECT_TRUE(result) << data_of(result);
  // At least the one-second grace must pass. The upper bound is far below the agent's sleep of 30
  // seconds, so the run cannot simply have waited for it.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(records(capture, "agent process did not exit after protocol shutdown; terminating it"),
            1u);
  auto found = capture.find(log::Level::Debug, kAcpProcessLogTarget,
                            "agent process did not exit after protocol shutdown; terminating it");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].field("grace"), "1s");
  pid_t pid = wait_for_pid(dir.path / "pid");
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(testing::process_alive(pid));
}

TEST(ProtocolRun, FailedExitReportsItsStatusWithTheStderrTail) {
  testing::TempDir dir;
  // Alone, or with a descendant in a session of its own that holds stderr:
  // the kill after the exit ends it, so the tail comes within the grace.
  const std::vector<std::string> descendants[] = {{}, {"session", dir.path.string()}};
  for (const auto& before : descendants) {
    SCOPED_TRACE(before.size());
    std::mutex mutex;
    std::vector<std::pair<std::string, LineDirection>> seen;
    auto script = before;
    // With a descendant the script reads "session", the directory, "err", "oops\n", "exit", "4".
    script.insert(script.end(), {"err", "oops\\n", "exit", "4"});
    auto spec = fake_agent(script);
    // The line comes as a view and is copied for the comparison after the run.
    spec.line_observer = LineSink([&](std::string_view line, LineDirection d) {
      std::lock_guard lock(mutex);
      seen.emplace_back(std::string(line), d);
    });
    asio::io_context io;
    auto [client, transport] = acp::make_connection();  // the conversation stays open
    auto result = testing::run(
        io, run_agent_process(std::move(spec), std::move(transport), {async::real_clock()}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, acp::Error::kInternalError);
    EXPECT_EQ(result.error().message, "Internal error");
    // The tail is the raw stderr text and keeps its line feed, whereas the observer gets the line
    // without it.
    EXPECT_EQ(data_of(result), "Process exited with exit code: 4: oops\n");
    std::lock_guard lock(mutex);
    EXPECT_EQ(
        seen,
        (std::vector<std::pair<std::string, LineDirection>>{{"oops", LineDirection::Stderr}}));
  }
}

// Text on standard error is neither a failure nor a reason for a record as long as the exit is
// successful.
TEST(ProtocolRun, CleanEndOfBothSidesSucceedsWithoutRecords) {
  test_support::ScopedCapture capture;
  asio::io_context io;
  auto [client, transport] = acp::make_connection();
  { auto closed = std::move(client); }
  // The agent ends when its standard input closes.
  auto result = testing::run(io, run_agent_process(fake_agent({"err", "noise\\n"}),
                                                   std::move(transport), {async::real_clock()}));
  EXPECT_TRUE(result) << data_of(result);
  for (const auto& r : capture.sink().records())
    EXPECT_NE(r.target, kAcpProcessLogTarget) << r.message;
}

TEST(ProtocolRun, CleanExitWithTheConversationStillOpenStopsItAfterTheGrace) {
  test_support::ScopedCapture capture;
  testing::TempDir dir;
  asio::io_context io;
  auto [client, transport] = acp::make_connection();
  auto started = Clock::now();
  // A process that is none of the agent's descendants (this one) keeps the
  // agent's standard output open: those end with the agent's release.
  int held = -1;
  // A second thread is needed because the run occupies this one. The order matters: the agent
  // waits for the file "go", which is created after its standard output has been opened through
  // /proc, since that entry disappears once the agent has exited.
  std::thread holder([&] {
    pid_t agent = wait_for_pid(dir.path / "pid");
    held = ::open(("/proc/" + std::to_string(agent) + "/fd/1").c_str(), O_WRONLY | O_CLOEXEC);
    std::ofstream(dir.path / "go");
  });
  auto result =
      testing::run(io, run_agent_process(fake_agent({"pid", (dir.path / "pid").string(), "waitfor",
                                                     (dir.path / "go").string(), "exit", "0"}),
                                         std::move(transport), {async::real_clock()}));
  auto took = Clock::now() - started;
  // Joined before held is read, since the thread writes it without a lock.
  holder.join();
  ASSERT_GE(held, 0);
  ::close(held);
  EXPECT_TRUE(result) << data_of(result);
  // The client is still open at this point, so the run waits out the one-second grace before it
  // stops the conversation, and it still reports success.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(
      records(capture,
              "protocol transport remained open after successful agent process exit; stopping it"),
      1u);
}

// The 1 MiB text is far more than a Linux pipe holds by default (64 KiB), so the write stays
// pending while the agent does not read. The client is taken by value and lives in the coroutine's
// frame; the caller passes a copy and keeps its own.
asio::awaitable<std::expected<json::Value, acp::Error>> ask_big(acp::ClientEnd client) {
  std::string method = "session/prompt";
  auto params = json::Value::object({{"text", json::Value(std::string(1 << 20, 'x'))}});
  co_return co_await client.request(std::move(method), std::move(params));
}

TEST(ProtocolRun, EveryDescendantOfTheAgentEndsWithTheRun) {
  testing::TempDir dir;
  asio::io_context io;
  auto [client, transport] = acp::make_connection();
  const std::string d = dir.path.string();
  auto result = testing::run(
      io, run_agent_process(fake_agent({"grandchild", d, "session", d, "daemon", d, "exit", "0"}),
                            std::move(transport), {async::real_clock()}));
  EXPECT_TRUE(result) << data_of(result);
  std::vector<pid_t> pids;
  for (const char* kind : {"grandchild-", "session-", "daemon-"})
    for (pid_t pid : fakes::pids_in(dir.path, kind)) pids.push_back(pid);
  // Confirms that all three descendants did start; otherwise an empty list of survivors would
  // prove nothing.
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_EQ(fakes::alive_after(pids, 1s), std::vector<pid_t>{});
}

TEST(ProtocolRun, WriteThatCannotDrainAfterStdoutClosedTimesOut) {
  test_support::ScopedCapture capture;
  asio::io_context io;
  Clock::duration took{};
  // A default-constructed expected holds a value, so the check for an error below also fails if no
  // answer was stored.
  std::expected<json::Value, acp::Error> answer;
  testing::run_body(io, [&]() -> asio::awaitable<void> {
    auto [client, transport] = acp::make_connection();
    auto executor = co_await asio::this_coro::executor;
    // Spawned rather than awaited, so that the run and the request make progress side by side on
    // one executor.
    auto run =
        async::spawn(executor, run_agent_process(fake_agent({"closeout", "sleep", "5000"}),
                                                 std::move(transport), {async::real_clock()}));
    auto started = Clock::now();
    answer = co_await ask_big(client);
    // Measured up to the answer, not to the end of the run: the request itself must fail once the
    // drain time is over.
    took = Clock::now() - started;
    { auto closed = std::move(client); }
    // The outer result is that of the join, the inner one that of the run, which succeeds although
    // the request failed.
    auto ended = co_await run.join();
    EXPECT_TRUE(ended && *ended);
  }());
  ASSERT_FALSE(answer);
  ASSERT_NE(answer.error().data_text(), nullptr);
  EXPECT_EQ(*answer.error().data_text(),
            "Agent closed its protocol output but pending protocol output did not drain within 1s");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(records(capture, "pending protocol output did not drain after agent stdout closed"),
            1u);
}

// Each end is owned separately, so a test can close the write end early to signal the end of the
// stream, or move one end away.
struct PipeEnds {
  platform::UniqueFd read, write;
  PipeEnds() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

TEST(ProtocolRunLines, StdoutIsCutIntoItemsAndTheEndIsSignalled) {
  struct Case {
    std::string bytes;
    std::vector<std::string> items;  // "!" for an error item
  };
  // A carriage return is removed only before a line feed, so "a\r\n" gives "a" while "b\r" at the
  // end keeps it. Blank lines come as empty items, and a last line without a line feed is
  // delivered. Bytes that are not UTF-8 give one error item, after which the stream goes on.
  const Case cases[] = {
      {"a\r\n\nb", {"a", "", "b"}},
      {"b\r", {"b\r"}},
      {"\xff\xfe\nok\n", {"!", "ok"}},
      {"", {}},
      // Lines longer than one read, one ending right at a read boundary.
      {std::string(8192, 'x') + "\n" + std::string(20000, 'y') + "\r\nz",
       {std::string(8192, 'x'), std::string(20000, 'y'), "z"}},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    PipeEnds pipe;
    // Written before anyone reads: the largest case is 28196 bytes, which fits into a default
    // Linux pipe, so the write does not block.
    ASSERT_EQ(::write(pipe.write.get(), c.bytes.data(), c.bytes.size()),
              static_cast<ssize_t>(c.bytes.size()));
    // Closing the only write end lets the reader see the end after the last byte.
    pipe.write.reset();
    std::vector<std::string> observed;
    auto [end_tx, end_rx] = async::make_oneshot<std::monostate>();
    auto stream = make_stdout_line_stream(io.get_executor(), std::move(pipe.read),
                                          LineSink([&](std::string_view l, LineDirection d) {
                                            EXPECT_EQ(d, LineDirection::Stdout);
                                            observed.emplace_back(l);
                                          }),
                                          std::move(end_tx));
    std::vector<std::string> items;
    testing::run_body(io, [&]() -> asio::awaitable<void> {
      while (auto item = co_await stream->next()) items.push_back(*item ? **item : "!");
    }());
    EXPECT_EQ(items, c.items) << c.bytes;
    std::vector<std::string> lines;
    // Error items do not reach the observer, so they are left out of the expected lines.
    for (const auto& i : c.items)
      if (i != "!") lines.push_back(i);
    EXPECT_EQ(observed, lines);
    // The end signal must be there already, without further waiting, once the stream has given its
    // last item.
    EXPECT_TRUE(end_rx.try_receive().has_value()) << c.bytes;
  }
}

TEST(ProtocolRunLines, OutgoingLineIsObservedBeforeItIsWritten) {
  asio::io_context io;
  PipeEnds pipe;
  int read_end = pipe.read.get();
  std::string seen_when_observed = "<not observed>";
  // Nothing is sent on this channel here, so for the sink the agent's standard output stays open
  // during the write.
  auto [end_tx, end_rx] = async::make_oneshot<std::monostate>();
  auto sink = make_stdin_line_sink(
      io.get_executor(), std::move(pipe.write),
      LineSink([&](std::string_view line, LineDirection d) {
        EXPECT_EQ(d, LineDirection::Stdin);
        EXPECT_EQ(line, "x");
        char c;
        seen_when_observed = ::recv(read_end, &c, 1, MSG_DONTWAIT) > 0 ? "written" : "empty";
      }),
      std::move(end_rx), {async::real_clock()});
  std::expected<void, acp::IoError> put;
  testing::run_body(io, [&]() -> asio::awaitable<void> { put = co_await sink->put("x"); }());
  EXPECT_TRUE(put);
  EXPECT_NE(seen_when_observed, "written");
  char buf[8] = {};
  // Two bytes: the line itself and the line feed that the sink adds.
  EXPECT_EQ(::read(read_end, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "x\n");
}

TEST(ProtocolRunLines, GraceIsWrittenAsTheLogsWriteDurations) {
  // Whole seconds have no fraction, values below a second are given in milliseconds, and 1500 ms
  // becomes a decimal number of seconds.
  EXPECT_EQ(format_grace(1s), "1s");
  EXPECT_EQ(format_grace(250ms), "250ms");
  EXPECT_EQ(format_grace(1500ms), "1.5s");
}

}  // namespace
}  // namespace tessild::agent
