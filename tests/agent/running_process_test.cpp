/*
 * Exercises a started agent process through its handle: lines in and out, size limits, exit
 * status, stderr tail and the end of its descendants. Most tests spawn a fake agent with a list of
 * actions and attach it to the fixture's io_context, which advances only while a test drives it. A
 * Recorder can be attached as line sink to compare what was observed with what was delivered. The
 * last group covers the spawn itself: parent death, environment, PATH lookup and inherited
 * descriptors. Files named "pid" and "go" order steps between the test and the agent.
 */
#include "agent/running_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/support.hpp"
#include "base/async/select.hpp"
#include "base/log.hpp"
#include "support/log_capture.hpp"

namespace tessild::agent {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FAKE_AGENT;
using testing::TempDir;

// Compared member by member, so a line reported for the wrong direction fails a comparison.
struct SeenLine {
  std::string line;
  LineDirection direction;
  bool operator==(const SeenLine&) const = default;
};

// The sink captures this object by pointer, so a recorder has to outlive the process it is
// attached to; tests declare it before the process.
class Recorder {
 public:
  LineSink sink() {
    return LineSink([this](std::string_view line, LineDirection direction) {
      std::lock_guard lock(mutex_);
      seen_.push_back({std::string(line), direction});
    });
  }
  // Returns a copy taken under the lock. Order is kept within the direction asked for; how the
  // streams interleave is not visible in the result.
  std::vector<SeenLine> seen(LineDirection direction) const {
    std::lock_guard lock(mutex_);
    std::vector<SeenLine> out;
    for (const auto& s : seen_) {
      if (s.direction == direction) out.push_back(s);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SeenLine> seen_;
};

class RunningProcessTest : public ::testing::Test {
 protected:
  // Without a recorder the process gets an empty sink, and limits that a test does not name keep
  // their defaults.
  RunningAgentProcess start(std::vector<std::string> actions, Recorder* recorder = nullptr,
                            RunningLimits limits = {}) {
    auto spawned = spawn_agent_process(new_agent_process_spec(FAKE_AGENT, std::move(actions), "/"));
    EXPECT_TRUE(spawned) << spawned.error().what();
    return start_running_process(io.get_executor(), std::move(*spawned),
                                 recorder ? recorder->sink() : LineSink(), limits,
                                 async::real_clock());
  }

  std::vector<std::string> all_lines(RunningAgentProcess& p) {
    // The coroutine reaches its captures through the lambda object, a temporary. That holds
    // because run finishes the coroutine within the same full expression.
    return testing::run(io, [&]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> lines;
      while (auto line = co_await p.next_line()) lines.push_back(*line);
      co_return lines;
    }());
  }

  // A wait that fails has already marked the test as failed; 255 is a value that no test here
  // expects, so it cannot pass for a real status.
  platform::ExitStatus exit_of(RunningAgentProcess& p) {
    auto status = testing::run(io, p.wait_exit(10s));
    EXPECT_TRUE(status) << status.error().message();
    return status.value_or(platform::ExitStatus::exited(255));
  }

  // Takes the process by value because stopping consumes it; the caller moves it in and cannot use
  // it afterwards.
  std::expected<void, acp::Error> stop(RunningAgentProcess p, platform::ExitStatus status) {
    return testing::run(io, std::move(p).stop(status));
  }

  // Belongs to the fixture, so it outlives the processes, which are locals of the test bodies.
  asio::io_context io;
};

using fakes::dies_soon;
using fakes::read_pid;

TEST_F(RunningProcessTest, FramesStandardOutputLines) {
  struct Case {
    std::string out;
    std::vector<std::string> lines;
  };
  // Blank lines are dropped, so "\n\r\n" gives nothing. A carriage return at the end is removed
  // even without a line feed, and a last line without one is still delivered. The line that is not
  // UTF-8 is skipped, and "two" after it arrives normally.
  Case cases[] = {
      {"a\\r\\nb\\n", {"a", "b"}},
      {"\\n\\r\\n", {}},
      {"x\\nc", {"x", "c"}},
      {"c\\r", {"c"}},
      {"one\\n\\xff\\xfe\\ntwo\\n", {"one", "two"}},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    auto p = start({"out", c.out}, &recorder);
    EXPECT_EQ(all_lines(p), c.lines) << c.out;
    // The sink must see exactly the delivered lines: dropped ones do not show up there either.
    std::vector<SeenLine> seen;
    for (const auto& line : c.lines) seen.push_back({line, LineDirection::Stdout});
    EXPECT_EQ(recorder.seen(LineDirection::Stdout), seen);
  }
}

// A line over the cap is dropped whole with one warning, wherever the reads
// cut it; the line after its line feed comes as usual.
TEST_F(RunningProcessTest, ALineOverTheCapIsDroppedAndFramingGoesOn) {
  struct Case {
    std::vector<std::string> actions;
    std::vector<std::string> lines;
    std::size_t warnings;
  };
  // The cap is 8 bytes: "12345678" just fits, and a ninth byte makes the line overlong. In the
  // split case "12345", "6789" and "abc" form one line of 12 bytes and give one warning, not one
  // for each read. Where 100000 bytes and then 9 bytes each end in a line feed, two lines are
  // dropped, hence two warnings, and "last" still comes.
  const Case cases[] = {
      {{"out", "12345678\\n"}, {"12345678"}, 0},
      {{"out", "before\\n123456789\\nafter\\n"}, {"before", "after"}, 1},
      // Cut across reads, and a line feed long after the cap.
      {{"out", "12345", "sleep", "50", "out", "6789", "sleep", "50", "out", "abc\\nafter\\n"},
       {"after"},
       1},
      {{"outfill", "100000", "out", "\\nafter\\n"}, {"after"}, 1},
      {{"outfill", "100000", "out", "\\n", "outfill", "9", "out", "\\nlast"}, {"last"}, 2},
      // At the end of the stream, inside an overlong line: nothing comes.
      {{"out", "ok\\n", "outfill", "100000"}, {"ok"}, 1},
  };
  for (const auto& c : cases) {
    test_support::ScopedCapture capture;
    auto p = start(c.actions, nullptr, RunningLimits{.stdout_line_bytes = 8});
    EXPECT_EQ(all_lines(p), c.lines) << c.actions[1];
    EXPECT_EQ(capture
                  .find(log::Level::Warn, "tessild::outbound::acp_process::running",
                        "dropping an agent output line over the length limit")
                  .size(),
              c.warnings)
        << c.actions[1];
  }
}

// An agent that stops reading: what waits for it is bounded, and a line
// that finds no room is refused as such.
TEST_F(RunningProcessTest, TheInputQueueRefusesLinesOnceItIsFull) {
  // The agent sleeps and does not read its input, so whatever is sent piles up on this side.
  auto p = start({"sleep", "5000"}, nullptr, RunningLimits{.stdin_queue_bytes = 4096});
  // However long, the first line goes into an empty queue.
  ASSERT_TRUE(p.send_line(std::string(10000, 'x')));
  const std::string line(1000, 'y');
  std::expected<void, std::error_code> sent;
  std::size_t accepted = 0;
  // The pipe and the writer's batch take some first.
  for (; accepted < 1000; ++accepted) {
    sent = p.send_line(line);
    if (!sent) break;
    // Lets the writer move queued lines on until the pipe is full; from then on the queue can only
    // grow towards its limit.
    io.poll();
  }
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), stdin_queue_full());
  EXPECT_EQ(sent.error().message(), "the agent's stdin queue is full");
  // 200 lines are about 200 kB, which leaves room for the pipe, the writer's batch and the
  // 4096-byte queue together. A queue without a limit would take all 1000 lines.
  EXPECT_LT(accepted, 200u);
  // Ends the sleeping agent now rather than after its five seconds.
  p.kill();
}

TEST_F(RunningProcessTest, DeliversAOneMegabyteLineWhole) {
  // One MiB is more than a default Linux pipe holds, so the line has to be put together from
  // several reads. The short line after it shows that framing resumes at the right byte.
  auto p = start({"outline", "1048576", "out", "after\\n"});
  auto lines = all_lines(p);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(1048576, 'x'));
  EXPECT_EQ(lines[1], "after");
}

TEST_F(RunningProcessTest, StdinLinesGetALineFeedAndReachTheSink) {
  Recorder recorder;
  auto p = start({"echo"}, &recorder);
  ASSERT_TRUE(p.send_line("x"));
  ASSERT_TRUE(p.send_line("{\"id\":1}"));
  auto first = testing::run(io, p.next_line());
  auto second = testing::run(io, p.next_line());
  // The echo coming back as separate lines shows that each send was given its own line feed.
  EXPECT_EQ(first, "x");
  EXPECT_EQ(second, "{\"id\":1}");
  EXPECT_EQ(
      recorder.seen(LineDirection::Stdin),
      (std::vector<SeenLine>{{"x", LineDirection::Stdin}, {"{\"id\":1}", LineDirection::Stdin}}));
}

// A burst queued at once spans several writes: each line reaches the agent
// and the sink once, in the order sent.
TEST_F(RunningProcessTest, ABurstOfManyWritesArrivesInOrderOnce) {
  Recorder recorder;
  auto p = start({"echo"}, &recorder);
  std::vector<std::string> sent;
  // No handler runs during this loop, so all 3000 lines, about 314 kB with their line feeds, are
  // waiting before the first echo is read.
  for (int i = 0; i < 3000; ++i) {
    sent.push_back(std::to_string(i) + std::string(100, 'x'));
    ASSERT_TRUE(p.send_line(sent.back()));
  }
  std::vector<std::string> echoed;
  // Each wait drives the io_context, so writing goes on while echoes are read. Reading must not be
  // put off until all is written, because the agent's full output pipe would then stop it from
  // taking more input.
  while (echoed.size() < sent.size()) {
    auto line = testing::run(io, p.next_line());
    ASSERT_TRUE(line);
    echoed.push_back(*line);
  }
  EXPECT_EQ(echoed, sent);
  std::vector<SeenLine> seen;
  for (const auto& line : sent) seen.push_back({line, LineDirection::Stdin});
  EXPECT_EQ(recorder.seen(LineDirection::Stdin), seen);
}

// Lines longer than the pipe and the writer's batch go out in several
// writes, between short ones; lines read and handed back are filled again.
// Each comes back whole, once, in the order sent.
TEST_F(RunningProcessTest, LinesAcrossPartialWritesAndReusedLinesArriveWhole) {
  // The sizes lie below, around and above 64 KiB, the default capacity of a Linux pipe; the second
  // case is a long run of equal lines.
  const std::vector<std::size_t> cases[] = {
      {200000, 1, 70000, 5, 65535, 65536, 300000},
      std::vector<std::size_t>(500, 1000),
  };
  for (const auto& sizes : cases) {
    auto p = start({"echo"});
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      // The index in front and a letter that changes with it make neighbouring lines differ, so
      // swapped, repeated or mixed content is noticed.
      sent.push_back(std::to_string(i) + std::string(sizes[i], static_cast<char>('a' + i % 26)));
      ASSERT_TRUE(p.send_line(sent.back()));
    }
    for (const auto& expected : sent) {
      auto line = testing::run(io, p.next_line());
      ASSERT_TRUE(line);
      EXPECT_EQ(*line, expected);
      // Handed back only after the comparison, since the string is moved from. Text left over from
      // an earlier line would show up in a later comparison.
      p.reuse_line(std::move(*line));
    }
  }
}

TEST_F(RunningProcessTest, SendFailsOnceTheWriterHasStopped) {
  auto p = start({"closein", "sleep", "5000"});
  // Writes to a closed pipe fail; the writer ends after the first of them.
  bool failed = testing::run(io, [&]() -> asio::awaitable<bool> {
    asio::steady_timer timer(io);
    // A send only queues the line, so the first ones may succeed after the agent has closed its
    // input. The failure shows once a write has failed, and up to 500 rounds of 10 ms are allowed
    // for that.
    for (int i = 0; i < 500; ++i) {
      auto sent = p.send_line("x");
      if (!sent) {
        EXPECT_EQ(sent.error().message(), "the agent's stdin writer stopped");
        co_return true;
      }
      timer.expires_after(10ms);
      // Suspends instead of blocking, so that the writer can run on the same io_context.
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return false;
  }());
  EXPECT_TRUE(failed);
}

TEST_F(RunningProcessTest, StderrLinesReachTheSink) {
  Recorder recorder;
  auto p = start({"err", "warn: a\\r\\nnext\\n", "err", "last"}, &recorder);
  EXPECT_TRUE(exit_of(p).success());
  EXPECT_TRUE(stop(std::move(p), platform::ExitStatus::exited(0)));
  // The reader may still be busy when stop aborts it; wait for the tail.
  for (int i = 0; i < 200 && recorder.seen(LineDirection::Stderr).size() < 3; ++i) {
    io.run_for(10ms);
  }
  // The carriage return is gone from the first line, and "last" arrives although no line feed ends
  // it.
  EXPECT_EQ(recorder.seen(LineDirection::Stderr),
            (std::vector<SeenLine>{{"warn: a", LineDirection::Stderr},
                                   {"next", LineDirection::Stderr},
                                   {"last", LineDirection::Stderr}}));
}

TEST_F(RunningProcessTest, StopReportsTheFailedExitWithTheStderrTail) {
  struct Case {
    std::vector<std::string> actions;
    std::optional<std::string> report;
  };
  // The stderr text follows the status after a colon, and without any text the colon is absent
  // too. A successful exit gives no error, whatever was written. Of 70000 bytes the last 65536 are
  // kept, so the first 4464 are lost and a notice stands in front of the tail.
  Case cases[] = {
      {{"err", "boom", "exit", "2"}, "Process exited with exit code: 2: boom"},
      {{"exit", "2"}, "Process exited with exit code: 2"},
      {{"err", "noise", "exit", "0"}, std::nullopt},
      {{"errfill", "70000", "exit", "1"},
       "Process exited with exit code: 1: [stderr truncated; showing last 65536 bytes]\n" +
           std::string(65536, 'e')},
  };
  for (const auto& c : cases) {
    auto p = start(c.actions);
    auto status = exit_of(p);
    auto result = stop(std::move(p), status);
    if (c.report) {
      ASSERT_FALSE(result) << c.actions[0];
      // The report travels in the error's data, while code and message stay those of a JSON-RPC
      // internal error.
      EXPECT_EQ(result.error(), acp::Error::internal(*c.report));
      EXPECT_EQ(result.error().code, -32603);
      EXPECT_EQ(result.error().message, "Internal error");
    } else {
      EXPECT_TRUE(result) << c.actions[0];
    }
  }
}

TEST_F(RunningProcessTest, StopWaitsOneSecondForStderrHeldOutsideTheAgent) {
  TempDir dir;
  auto p = start({"pid", (dir.path / "pid").string(), "waitfor", (dir.path / "go").string(), "err",
                  "lost", "exit", "3"});
  pid_t agent = read_pid(dir.path / "pid");
  ASSERT_GT(agent, 0);
  // Held by this process, none of the agent's descendants: no kill ends it.
  platform::UniqueFd held(
      ::open(("/proc/" + std::to_string(agent) + "/fd/2").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(held);
  // Created only after the descriptor is held: the agent waits for this file before it writes and
  // exits, so its /proc entry is still there for the open above.
  std::ofstream(dir.path / "go");
  auto status = exit_of(p);
  auto began = std::chrono::steady_clock::now();
  auto result = stop(std::move(p), status);
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(result);
  // The text "lost" is absent from the report, because stderr did not reach its end within the
  // grace.
  EXPECT_EQ(result.error().reason(), "Process exited with exit code: 3");
  // The lower bound leaves a little slack below the one second.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
}

// A descendant in the agent's group, or one in a session of its own, that
// holds stderr.
TEST_F(RunningProcessTest, EveryDescendantDiesOnStopReleaseAndKill) {
  for (const char* kind : {"grandchild", "escape"}) {
    // Three ways to end the agent: 0 stops it after its own exit, 1 just lets the handle go out of
    // scope, 2 kills it.
    for (int how = 0; how < 3; ++how) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(how));
      TempDir dir;
      auto file = dir.path / "pid";
      pid_t grandchild;
      {
        // With how 0 the agent goes on to exit with 4 by itself. Otherwise it sleeps for five
        // seconds, so that the release or the kill meets a running process.
        auto p = start(
            {kind, file.string(), "err", "kept", "sleep", how == 0 ? "0" : "5000", "exit", "4"});
        grandchild = read_pid(file);
        ASSERT_GT(grandchild, 0);
        if (how == 0) {
          // The descendant holds stderr, but the stop ends it within the grace.
          auto result = stop(std::move(p), exit_of(p));
          ASSERT_FALSE(result);
          EXPECT_EQ(result.error().reason(), "Process exited with exit code: 4: kept");
        } else if (how == 2) {
          p.kill();
          // The script would have exited with 4; a killed agent is reported as exited with 1
          // instead.
          EXPECT_EQ(exit_of(p), platform::ExitStatus::exited(1));
          EXPECT_TRUE(dies_soon(grandchild));
        }
      }
      // The handle is destroyed by now. For how 1 that destruction is the only thing that can have
      // ended the descendant.
      EXPECT_TRUE(dies_soon(grandchild));
    }
  }
}

TEST_F(RunningProcessTest, EventsCarryLinesThenTheEndAndTheExit) {
  auto p = start({"out", "hi\\n", "exit", "5"});
  std::vector<std::string> lines;
  bool closed = false;
  std::optional<ExitResult> exited;
  // The end of the output and the exit may come in either order, so the loop runs until both have
  // been seen.
  while (!closed || !exited) {
    auto event = testing::run(io, p.next_event());
    if (auto* line = std::get_if<agent_event::Line>(&event)) {
      // Once the output is reported closed, no further line may follow.
      EXPECT_FALSE(closed);
      lines.push_back(line->text);
    } else if (std::holds_alternative<agent_event::OutputClosed>(event)) {
      closed = true;
    } else {
      exited = std::get<agent_event::Exited>(event).status;
    }
  }
  EXPECT_EQ(lines, std::vector<std::string>{"hi"});
  // The outer optional is set by the loop; this checks that the exit result inside holds a status
  // and not an error.
  ASSERT_TRUE(*exited);
  EXPECT_EQ(**exited, platform::ExitStatus::exited(5));
}

// Waits abandoned over and over, as a bridge's select abandons them, must
// neither lose a line nor take the output for ended.
TEST_F(RunningProcessTest, AbandonedEventWaitsLoseNoLine) {
  std::string out;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    expected.push_back("line " + std::to_string(i));
    out += expected.back() + "\\n";
  }
  // The pauses make waits start while nothing is there yet, both before the first block of 300
  // lines and between the two blocks.
  auto p = start({"sleep", "20", "out", out, "sleep", "20", "out", out});
  // Copied first, because inserting a vector's own range into itself is not allowed.
  auto once = expected;
  expected.insert(expected.end(), once.begin(), once.end());
  std::vector<std::string> lines;
  bool closed = false;
  while (!closed) {
    // With a limit of 0 ms a wait is given up whenever no event is ready. An empty result then
    // means no event yet, and the loop asks again.
    auto event = testing::run(io, async::timeout(async::real_clock(), 0ms, p.next_event()));
    if (!event) continue;
    if (auto* line = std::get_if<agent_event::Line>(&*event)) lines.push_back(line->text);
    closed = std::holds_alternative<agent_event::OutputClosed>(*event);
  }
  EXPECT_EQ(lines, expected);
}

TEST_F(RunningProcessTest, ExitWaitGivesUpAtItsLimit) {
  auto p = start({"sleep", "5000"});
  auto began = std::chrono::steady_clock::now();
  auto status = testing::run(io, p.wait_exit(100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  ASSERT_FALSE(status);
  // Running out of time is an error of the wait, not an exit status; the agent is still asleep at
  // that point.
  EXPECT_EQ(status.error(), std::make_error_code(std::errc::timed_out));
}

TEST(SpawnAgentProcess, AgentDiesWithItsParent) {
  TempDir dir;
  auto file = dir.path / "pid";
  // The parent exits without killing anything; only the parent-death signal
  // can end the agent it started.
  platform::SpawnOptions options{.program = testing::FAKE_PARENT,
                                 .args = {file.string(), FAKE_AGENT, "sleep", "30000"}};
  auto parent = platform::spawn_process(options);
  ASSERT_TRUE(parent);
  // The parent is gone after this line, and the agent's own sleep of 30 seconds is too long to
  // explain its end.
  ASSERT_TRUE(parent->wait());
  pid_t agent = read_pid(file);
  ASSERT_GT(agent, 0);
  EXPECT_TRUE(dies_soon(agent));
}

TEST(SpawnAgentProcess, StartsWithArgumentsWorkingDirAndEnvironment) {
  TempDir dir;
  testing::ScopedEnv inherited("TESSILD_TEST_INHERITED", "kept");
  testing::ScopedEnv replaced("TESSILD_TEST_REPLACED", "old");
  // One variable is only inherited, one is both inherited and given, one is only given. The given
  // value wins, and the inherited one is still passed on.
  auto spec = add_agent_process_env(
      new_agent_process_spec(FAKE_AGENT,
                             {"cwd", "env", "TESSILD_TEST_INHERITED", "env",
                              "TESSILD_TEST_REPLACED", "env", "TESSILD_TEST_ADDED"},
                             dir.path),
      {{"TESSILD_TEST_REPLACED", "new"}, {"TESSILD_TEST_ADDED", "added"}});
  asio::io_context io;
  auto spawned = spawn_agent_process(spec);
  ASSERT_TRUE(spawned);
  auto p = start_running_process(io.get_executor(), std::move(*spawned), LineSink(), {},
                                 async::real_clock());
  std::vector<std::string> lines;
  while (auto line = testing::run(io, p.next_line())) lines.push_back(*line);
  // The directory is compared in its canonical form, since the agent reports a resolved path and
  // the scratch path may contain symbolic links.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       std::filesystem::canonical(dir.path).string(), "TESSILD_TEST_INHERITED=kept",
                       "TESSILD_TEST_REPLACED=new", "TESSILD_TEST_ADDED=added"}));
}

TEST(SpawnAgentProcess, EmptyArgumentsAndMissingPrograms) {
  asio::io_context io;
  auto spawned = spawn_agent_process(new_agent_process_spec(FAKE_AGENT, {}, "/"));
  ASSERT_TRUE(spawned);
  auto p = start_running_process(io.get_executor(), std::move(*spawned), LineSink(), {},
                                 async::real_clock());
  // The fake's reply confirms that an empty list reaches it as no arguments at all.
  EXPECT_EQ(testing::run(io, p.next_line()), "no arguments");

  testing::ScopedEnv path("PATH", "/nonexistent");
  // A bare name that PATH does not lead to and an absolute path that does not exist give the same
  // error.
  for (std::string program : {"tessild-no-such-agent", "/nonexistent/agent"}) {
    auto missing = spawn_agent_process(new_agent_process_spec(program, {}, "/"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(
        missing.error(),
        acp::Error::internal("Failed to spawn process: No such file or directory (os error 2)"));
  }
}

TEST(SpawnAgentProcess, BareNamesAreFoundOnPath) {
  TempDir dir;
  dir.link("my-agent", FAKE_AGENT);
  // The first entry does not exist, so the search has to go on to the next one.
  testing::ScopedEnv path("PATH", "/nonexistent:" + dir.path.string());
  asio::io_context io;
  auto spawned = spawn_agent_process(new_agent_process_spec("my-agent", {"out", "found\\n"}, "/"));
  ASSERT_TRUE(spawned) << spawned.error().what();
  auto p = start_running_process(io.get_executor(), std::move(*spawned), LineSink(), {},
                                 async::real_clock());
  EXPECT_EQ(testing::run(io, p.next_line()), "found");
}

TEST(SpawnAgentProcess, LockDescriptorsAreNotInherited) {
  TempDir dir;
  auto lock_path = dir.path / "tessild.toml.lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);  // no O_CLOEXEC on purpose
  ASSERT_GE(fd, 0);
  asio::io_context io;
  // The descriptor opened above would survive a plain exec, so the spawn has to keep it from the
  // agent, which reports "none".
  auto spawned = spawn_agent_process(new_agent_process_spec(FAKE_AGENT, {"fds"}, "/"));
  ASSERT_TRUE(spawned);
  auto p = start_running_process(io.get_executor(), std::move(*spawned), LineSink(), {},
                                 async::real_clock());
  EXPECT_EQ(testing::run(io, p.next_line()), "none");
  ::close(fd);
}

}  // namespace
}  // namespace tessild::agent
