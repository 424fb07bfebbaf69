/*
 * Checks how the harness process is found among the children of this one by reading the output of
 * ps. The first tests take the pure steps apart: a line parsed, a program path cut to its file
 * name, and a process picked from a whole listing. The FindChildProcess tests then run the
 * complete lookup, mostly against a shell script named ps whose directory is passed as the search
 * path, and once against the system's own ps.
 */
#include "tui/process_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async_support.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace tessild::tui::process_lookup_test {
namespace {

using test_support::TempDir;

constexpr std::uint32_t kOwn = 100;

struct PsCase {
  const char* line;
  std::optional<PsLine> expected;
};

// 4294967295 is the largest 32-bit id, so one more gives no result, while a leading plus is
// accepted and a minus is not. A tab and U+3000 separate words as spaces do. The /opt/my line
// reads "/opt/my tools/agent x" once its gaps shrink, and its last path part is "agent x".
TEST(ParsePsLine, AcceptsOnlyOurChildrenWithWellFormedIds) {
  const PsCase cases[] = {
      {"  42   100 agent", PsLine{42, "agent"}},
      {"+42 +100 agent", PsLine{42, "agent"}},
      {"-42 100 agent", std::nullopt},
      {"42 -100 agent", std::nullopt},
      {"4294967296 100 agent", std::nullopt},
      {"4294967295 100 agent", PsLine{4294967295u, "agent"}},
      {"+ 100 agent", std::nullopt},
      {"42x 100 agent", std::nullopt},
      {"42 100", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"  PID  PPID COMMAND", std::nullopt},
      {"42 101 agent", std::nullopt},
      {"42\t100\u3000/opt/my   tools/agent  x ", PsLine{42, "agent x"}},
      {"42 100 /opt/tools/agent", PsLine{42, "agent"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ps_line(kOwn, c.line), c.expected) << c.line;
  }
}

// A trailing slash or /. is dropped before the last part is taken. A path ending in .. names no
// file, so it comes back whole, and a backslash is an ordinary character.
TEST(ProgramFileName, FollowsPosixPathRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"agent", "agent"},
      {"/opt/tools/agent", "agent"},
      {"tools/agent/", "agent"},
      {"tools/agent/.", "agent"},
      {"./agent", "agent"},
      {"a//b", "b"},
      {"", ""},
      {"/", "/"},
      {".", "."},
      {"x/..", "x/.."},
      {"C:\\tools\\agent.exe", "C:\\tools\\agent.exe"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(program_file_name(in), out) << in;
}

TEST(PickChildProcess, NameMatchFirstElseTheOnlyChild) {
  struct Case {
    const char* name;
    const char* output;
    const char* program;
    std::optional<HarnessProcess> expected;
    // The id of the ps that made the listing, which is left out of the choice; zero where the
    // listing holds no such line.
    std::uint32_t ps_pid = 0;
  };
  // A child of a tessild-guard that is itself our child counts as ours, and the guard does not. In
  // the case with two guards, 8 is the lister and drops out, so 10 is the one child left and is
  // picked though it is named node.
  const Case cases[] = {
      {"one child of another name", "7 100 agent.bin\n", "agent", HarnessProcess{7, "agent.bin"}},
      {"two of other names", "7 100 a\n8 100 b\n", "agent", std::nullopt},
      {"earlier of two matches", "7 100 x\n8 100 agent\n9 100 /usr/bin/agent\n", "/opt/tools/agent",
       HarnessProcess{8, "agent"}},
      {"full path configured", "8 100 agent\n9 100 other\n", "/opt/tools/agent",
       HarnessProcess{8, "agent"}},
      {"another parent's match ignored", "8 55 agent\n9 100 x\n10 100 y\n", "agent", std::nullopt},
      {"CRLF and a header", "  PID  PPID COMMAND\r\n8 100 agent\r\n", "agent",
       HarnessProcess{8, "agent"}},
      {"the lister itself is no child", "8 100 ps\n", "agent", std::nullopt, 8},
      {"the lister beside one child", "8 100 ps\n9 100 node\n", "agent", HarnessProcess{9, "node"},
       8},
      {"nothing", "", "agent", std::nullopt},
      {"a guard's child", "7 100 tessild-guard\n8 7 agent\n", "agent", HarnessProcess{8, "agent"}},
      {"the lister behind its guard",
       "7 100 tessild-guard\n8 7 ps\n9 100 tessild-guard\n10 9 node\n", "agent",
       HarnessProcess{10, "node"}, 8},
      {"another's guard ignored", "7 55 tessild-guard\n8 7 agent\n", "agent", std::nullopt},
      {"invalid UTF-8 kept replaced", "8 100 ag\xffnt\n", "agent", HarnessProcess{8, "ag\uFFFDnt"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_child_process(kOwn, c.ps_pid, c.output, c.program), c.expected) << c.name;
  }
}

// A fake `ps` as a shell script in its own directory.
std::string write_ps(const TempDir& dir, const std::string& body) {
  auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  auto path = bin / "ps";
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  // The directory is returned, not the script, since callers pass it as the search path.
  return bin.string();
}

std::optional<HarnessProcess> lookup_real_time(std::string program,
                                               std::optional<std::string> path) {
  boost::asio::io_context ctx;
  std::optional<HarnessProcess> out;
  boost::asio::co_spawn(
      ctx,
      [&]() -> boost::asio::awaitable<void> {
        out = co_await find_child_process(program, path, async::real_clock());
      },
      boost::asio::detached);
  // Blocks until the lookup is done, which keeps the locals the coroutine refers to alive.
  ctx.run();
  return out;
}

// The script leaves before printing if its arguments differ (3) or if its standard input gives it
// a line (4), so a result also proves that ps gets no input.
TEST(FindChildProcess, FakePsOnPath) {
  TempDir dir;
  const std::string pid = std::to_string(::getpid());
  // The arguments must be exactly these two.
  auto bin = write_ps(dir,
                      "[ \"$1\" = -axo ] && [ \"$2\" = pid=,ppid=,comm= ] && [ $# -eq 2 ] || "
                      "exit 3\nread x && exit 4\necho \"77 " +
                          pid + " /opt/agent\"");
  EXPECT_EQ(lookup_real_time("agent", bin), (HarnessProcess{77, "agent"}));
}

TEST(FindChildProcess, FailingOrMissingPsGivesNone) {
  TempDir dir;
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(lookup_real_time("agent", (dir / "nowhere").string()), std::nullopt);
  // Output is parsed whatever the exit status.
  auto bin = write_ps(dir, "echo \"77 " + pid + " agent\"; echo oops >&2; exit 1");
  EXPECT_EQ(lookup_real_time("agent", bin), (HarnessProcess{77, "agent"}));
}

TEST(FindChildProcess, PsInTheWorkingDirectoryIsNeverRun) {
  TempDir dir;
  const std::string pid = std::to_string(::getpid());
  auto bin = write_ps(dir, "touch ran; echo \"77 " + pid + " agent\"");
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(bin);
  // In a search path both a dot and an empty entry mean the working directory, which now holds the
  // script.
  auto found_dot = lookup_real_time("agent", std::string("."));
  auto found_empty = lookup_real_time("agent", std::string(""));
  std::filesystem::current_path(cwd);
  EXPECT_EQ(found_dot, std::nullopt);
  EXPECT_EQ(found_empty, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(bin) / "ran"));
}

TEST(FindChildProcess, PsThatNeverEndsGivesNoneAtTheLimit) {
  TempDir dir;
  const std::string pid = std::to_string(::getpid());
  auto bin = write_ps(dir, "echo \"77 " + pid + " agent\"; exec sleep 600");
  async::testing::VirtualTime vt;
  // Starts with a value, so that an empty result must come from the lookup. The script's matching
  // line does not count, as its ps never finishes.
  std::optional<HarnessProcess> found{HarnessProcess{}};
  auto started = vt.clock.now();
  vt.run([&]() -> boost::asio::awaitable<void> {
    found = co_await find_child_process("agent", bin, vt.clock);
  });
  EXPECT_EQ(found, std::nullopt);
  EXPECT_EQ(vt.clock.now() - started, kPsTimeLimit);
}

TEST(FindChildProcess, RealPsFindsOurSleepChildAndNeverItself) {
  platform::SpawnOptions options;
  options.program = "/bin/sleep";
  options.args = {"30"};
  // With no name match the pick needs a single child, so this must be the test process's one child
  // while ps runs; 30 seconds outlasts the lookup.
  auto child = platform::spawn_process(options);
  ASSERT_TRUE(child) << child.error().message();
  // Named differently: found as the only child, and ps is not counted.
  auto found = lookup_real_time("agent", std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, static_cast<std::uint32_t>(child->pid()));
  EXPECT_EQ(found->name, "sleep");
}

}  // namespace
}  // namespace tessild::tui::process_lookup_test
