/*
 * Tests copying to the clipboard by running shell scripts that stand in for wl-copy, xclip and
 * xsel. Each test writes its scripts into a temporary directory, passes that directory as the
 * search path with chosen display variables, and runs the copy as a coroutine on an io_context.
 * The scripts leave their arguments, input and sometimes process ids in files, which the test
 * reads afterwards. Much of the checking is about processes: which ones must be gone after a
 * timeout or a failure, and which must live on after success. The terminal escape sequence is
 * checked separately, as plain text.
 */
#include "platform/clipboard.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "base/async/clock.hpp"

#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace tessild::platform::clipboard_test {
namespace {

using test_support::slurp;
using test_support::TempDir;

// Fake clipboard commands that record their arguments and the text they
// were given, then exit with the given code.
struct FakeCommands {
  TempDir dir;
  // Initialized from dir, so it has to stay declared after it.
  std::filesystem::path bin = dir / "bin";

  FakeCommands() { std::filesystem::create_directories(bin); }

  // The script records its arguments, then reads its input to the end, then runs extra. A script
  // that hangs in extra has therefore already taken the whole text. If extra ends in exec, the
  // exit line is not reached.
  void add(const std::string& name, int exit_code, const std::string& extra = "") {
    auto path = bin / name;
    std::ofstream(path) << "#!/bin/sh\n"
                        << "echo \"$@\" > '" << (dir / (name + ".args")).string() << "'\n"
                        << "cat > '" << (dir / (name + ".in")).string() << "'\n"
                        << extra << "\nexit " << exit_code << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // The input file is created even for empty text, so its existence shows that the script got as
  // far as reading.
  bool ran(const std::string& name) const { return std::filesystem::exists(dir / (name + ".in")); }
  std::string text(const std::string& name) const { return slurp(dir / (name + ".in")); }
  std::string args(const std::string& name) const { return slurp(dir / (name + ".args")); }

  // The search path holds just bin, so a command that was not added is not found, even if the
  // machine has the real one.
  ClipboardEnvironment env(std::optional<std::string> wayland, std::optional<std::string> x) {
    return {std::move(wayland), std::move(x), bin.string()};
  }
};

// Runs the copy to its end on a thread of its own, in real time.
bool copy(std::string text, const ClipboardEnvironment& env) {
  boost::asio::io_context io;
  std::optional<bool> out;
  // The coroutine uses text, env and out by reference, so io.run() must finish before this
  // function returns.
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        out = co_await copy_with_clipboard_commands(text, env, async::real_clock());
      },
      boost::asio::detached);
  io.run();
  // A detached coroutine drops its exception. If the copy threw, out is still empty and value()
  // throws here, so the failure is not mistaken for false.
  return out.value();
}

TEST(Clipboard, CommandsFollowTheDisplayVariables) {
  FakeCommands fakes;
  for (const char* name : {"wl-copy", "xclip", "xsel"}) fakes.add(name, 0);
  auto names = [&](const ClipboardEnvironment& env) {
    std::string out;
    for (const auto& c : clipboard_commands(env)) out += c.program.filename().string() + " ";
    return out;
  };
  EXPECT_EQ(names(fakes.env("wayland-0", std::nullopt)), "wl-copy ");
  EXPECT_EQ(names(fakes.env(std::nullopt, ":0")), "xclip xsel ");
  EXPECT_EQ(names(fakes.env("wayland-0", ":0")), "wl-copy xclip xsel ");
  // An empty variable counts the same as one that is not set.
  EXPECT_EQ(names(fakes.env("", "")), "");
  EXPECT_EQ(names(fakes.env(std::nullopt, std::nullopt)), "");
  // Not found: left out.
  std::filesystem::remove(fakes.bin / "xclip");
  EXPECT_EQ(names(fakes.env(std::nullopt, ":0")), "xsel ");
}

TEST(Clipboard, TextReachesTheCommandWhole) {
  // The long text is larger than a Linux pipe holds by default (65,536 bytes), so it cannot be
  // handed over in one write before the command reads. The empty text must still start the
  // command.
  for (std::string text : {std::string(), std::string("😀"), std::string(200000, 'x')}) {
    FakeCommands fakes;
    fakes.add("xclip", 0);
    EXPECT_TRUE(copy(text, fakes.env(std::nullopt, ":0")));
    EXPECT_EQ(fakes.text("xclip"), text);
    EXPECT_EQ(fakes.args("xclip"), "-selection clipboard\n");
  }
}

TEST(Clipboard, AFailingCommandGivesWayToTheNext) {
  FakeCommands fakes;
  fakes.add("wl-copy", 1);
  fakes.add("xclip", 1);
  fakes.add("xsel", 0);
  // Both earlier commands exit with 1 after reading the text, so xsel must be given it again from
  // the start.
  EXPECT_TRUE(copy("code-123", fakes.env("w", ":0")));
  EXPECT_EQ(fakes.text("wl-copy"), "code-123");
  EXPECT_EQ(fakes.text("xsel"), "code-123");
  EXPECT_EQ(fakes.args("xsel"), "--clipboard --input\n");

  FakeCommands failing;
  failing.add("xclip", 1);
  EXPECT_FALSE(copy("x", failing.env(std::nullopt, ":0")));
}

// A command that hangs holds neither the thread, which serves everything
// else meanwhile, nor the copy past its limit: it is killed and the next
// command tried.
TEST(Clipboard, ACommandThatHangsHoldsNothingAndIsKilledAtTheLimit) {
  FakeCommands fakes;
  const auto pid_file = fakes.dir / "hung.pid";
  // exec keeps the shell's process id, so the id written to the file is that of the sleep that
  // hangs.
  fakes.add("xclip", 0, "echo $$ > '" + pid_file.string() + "'\nexec sleep 600");
  fakes.add("xsel", 0);
  boost::asio::io_context io;
  // Time moves only when the test advances it, so the limit cannot pass while the test is still
  // waiting for the script to start.
  async::ManualClock clock;
  std::optional<bool> out;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        out = co_await copy_with_clipboard_commands("x", fakes.env(std::nullopt, ":0"), clock,
                                                    std::chrono::milliseconds(200));
      },
      boost::asio::detached);
  while (clock.sleepers() == 0) io.run_one();
  // Waits for the hung command's pid while the copy is under way.
  bool served = false;
  // The shell creates the file before echo fills it, hence the check for empty text. Each turn
  // posts a handler that must run within one poll, which shows that the copy does not block the
  // thread.
  while (!std::filesystem::exists(pid_file) || slurp(pid_file).empty()) {
    boost::asio::post(io, [&] { served = true; });
    io.poll();
    ASSERT_TRUE(served) << "the thread is held by the copy";
    served = false;
  }
  const pid_t hung = std::stoi(slurp(pid_file));
  EXPECT_FALSE(out);
  // Exactly the limit passed to the copy, so reaching it is enough to end xclip and go on to xsel.
  clock.advance(std::chrono::milliseconds(200));
  io.run();
  EXPECT_EQ(out, true);
  EXPECT_TRUE(fakes.ran("xsel"));
  EXPECT_TRUE(fakes.ran("xclip"));
  int gone = 0;
  // Signal 0 delivers nothing and only asks whether the process exists. A killed process exists
  // until it is reaped, so the loop allows about five seconds (500 times 10 ms).
  for (int i = 0; i < 500 && ::kill(hung, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  gone = ::kill(hung, 0);
  EXPECT_NE(gone, 0) << "the hung command lives on";
}

// A wrapper around the real command: what it runs without exec is ended
// with it at the limit, as is what a failing one left.
TEST(Clipboard, ACommandEndedAtTheLimitOrFailingTakesItsWholeTreeAlong) {
  FakeCommands fakes;
  const auto hung_file = fakes.dir / "hung.pid", left_file = fakes.dir / "left.pid";
  // The sleep is a child of the script here, not its replacement, so killing the shell alone would
  // leave it running.
  fakes.add("xclip", 0, "sleep 600 &\necho $! > '" + hung_file.string() + "'\nwait");
  // This one fails at once and leaves its sleep behind with its streams on the null device, so no
  // open pipe ties it to the copy.
  fakes.add("xsel", 1,
            "sleep 600 </dev/null >/dev/null 2>&1 &\necho $! > '" + left_file.string() + "'");
  boost::asio::io_context io;
  std::optional<bool> out;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        out = co_await copy_with_clipboard_commands("x", fakes.env(std::nullopt, ":0"),
                                                    async::real_clock(),
                                                    std::chrono::milliseconds(300));
      },
      boost::asio::detached);
  io.run();
  EXPECT_EQ(out, false);
  for (const auto& file : {hung_file, left_file}) {
    SCOPED_TRACE(file.filename().string());
    const pid_t child = test_support::read_pid_file(file);
    ASSERT_GT(child, 0);
    for (int i = 0; i < 500 && test_support::process_alive(child); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(test_support::process_alive(child)) << "a child of the command lives on";
  }
}

TEST(Clipboard, TheSelectionServerItForksOutlivesTheCall) {
  FakeCommands fakes;
  const auto pid_file = fakes.dir / "server.pid";
  // The script exits with 0 while its sleep lives on, like xclip, which stays in the background to
  // serve the selection. Ending the whole process tree is right after a failure or a timeout, but
  // here it would lose the copied text.
  fakes.add("xclip", 0,
            "sleep 30 </dev/null >/dev/null 2>&1 &\necho $! > '" + pid_file.string() + "'");
  ASSERT_TRUE(copy("held", fakes.env(std::nullopt, ":0")));
  const pid_t server = std::stoi(slurp(pid_file));
  EXPECT_EQ(::kill(server, 0), 0) << "the forked server was killed with the command";
  ::kill(server, SIGKILL);
}

TEST(Clipboard, Osc52SequenceIsBase64BetweenTheMarkers) {
  EXPECT_EQ(osc52_sequence(""), "\x1b]52;c;\x07");
  EXPECT_EQ(osc52_sequence("ABCD-1234"), "\x1b]52;c;QUJDRC0xMjM0\x07");
  // Four UTF-8 bytes make six base64 digits and two signs of padding.
  EXPECT_EQ(osc52_sequence("😀"), "\x1b]52;c;8J+YgA==\x07");
}

}  // namespace
}  // namespace tessild::platform::clipboard_test
