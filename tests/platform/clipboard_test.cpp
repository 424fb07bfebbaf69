#include "platform/clipboard.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tessild::platform::clipboard_test {
namespace {

using test_support::slurp;
using test_support::TempDir;

// Fake clipboard commands that record their arguments and the text they
// were given, then exit with the given code.
struct FakeCommands {
  TempDir dir;
  std::filesystem::path bin = dir / "bin";

  FakeCommands() { std::filesystem::create_directories(bin); }

  void add(const std::string& name, int exit_code, const std::string& extra = "") {
    auto path = bin / name;
    std::ofstream(path) << "#!/bin/sh\n"
                        << "echo \"$@\" > '" << (dir / (name + ".args")).string() << "'\n"
                        << "cat > '" << (dir / (name + ".in")).string() << "'\n"
                        << extra << "\nexit " << exit_code << "\n";
    ::chmod(path.c_str(), 0755);
  }
  bool ran(const std::string& name) const { return std::filesystem::exists(dir / (name + ".in")); }
  std::string text(const std::string& name) const { return slurp(dir / (name + ".in")); }
  std::string args(const std::string& name) const { return slurp(dir / (name + ".args")); }

  ClipboardEnvironment env(std::optional<std::string> wayland, std::optional<std::string> x) {
    return {std::move(wayland), std::move(x), bin.string()};
  }
};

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
  EXPECT_EQ(names(fakes.env("", "")), "");
  EXPECT_EQ(names(fakes.env(std::nullopt, std::nullopt)), "");
  // Not found: left out.
  std::filesystem::remove(fakes.bin / "xclip");
  EXPECT_EQ(names(fakes.env(std::nullopt, ":0")), "xsel ");
}

TEST(Clipboard, TextReachesTheCommandWhole) {
  for (std::string text : {std::string(), std::string("😀"), std::string(200000, 'x')}) {
    FakeCommands fakes;
    fakes.add("xclip", 0);
    EXPECT_TRUE(copy_with_clipboard_commands(text, fakes.env(std::nullopt, ":0")));
    EXPECT_EQ(fakes.text("xclip"), text);
    EXPECT_EQ(fakes.args("xclip"), "-selection clipboard\n");
  }
}

TEST(Clipboard, AFailingCommandGivesWayToTheNext) {
  FakeCommands fakes;
  fakes.add("wl-copy", 1);
  fakes.add("xclip", 1);
  fakes.add("xsel", 0);
  EXPECT_TRUE(copy_with_clipboard_commands("code-123", fakes.env("w", ":0")));
  EXPECT_EQ(fakes.text("wl-copy"), "code-123");
  EXPECT_EQ(fakes.text("xsel"), "code-123");
  EXPECT_EQ(fakes.args("xsel"), "--clipboard --input\n");

  FakeCommands failing;
  failing.add("xclip", 1);
  EXPECT_FALSE(copy_with_clipboard_commands("x", failing.env(std::nullopt, ":0")));
}

TEST(Clipboard, ACommandThatHangsIsKilledAtTheLimit) {
  FakeCommands fakes;
  fakes.add("xclip", 0, "exec sleep 600");
  fakes.add("xsel", 0);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(copy_with_clipboard_commands("x", fakes.env(std::nullopt, ":0"),
                                           std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(fakes.ran("xsel"));
}

TEST(Clipboard, TheSelectionServerItForksOutlivesTheCall) {
  FakeCommands fakes;
  const auto pid_file = fakes.dir / "server.pid";
  fakes.add("xclip", 0,
            "sleep 30 </dev/null >/dev/null 2>&1 &\necho $! > '" + pid_file.string() + "'");
  ASSERT_TRUE(copy_with_clipboard_commands("held", fakes.env(std::nullopt, ":0")));
  const pid_t server = std::stoi(slurp(pid_file));
  EXPECT_EQ(::kill(server, 0), 0) << "the forked server was killed with the command";
  ::kill(server, SIGKILL);
}

TEST(Clipboard, Osc52SequenceIsBase64BetweenTheMarkers) {
  EXPECT_EQ(osc52_sequence(""), "\x1b]52;c;\x07");
  EXPECT_EQ(osc52_sequence("ABCD-1234"), "\x1b]52;c;QUJDRC0xMjM0\x07");
  EXPECT_EQ(osc52_sequence("😀"), "\x1b]52;c;8J+YgA==\x07");
}

}  // namespace
}  // namespace tessild::platform::clipboard_test
