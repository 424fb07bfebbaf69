// The built program as the launcher: what it does with the signals meant for
// the core, with a core killed by one, and with a core that is the launcher
// itself. The fake core records the signals it gets.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "update/install_layout.hpp"
#include "update/run_program.hpp"

namespace tessild::update {
namespace {
namespace fs = std::filesystem;
using testing::RunningProgram;

const fs::path FAKE_CORE = UPDATE_FAKE_CORE;
const fs::path TESSILD = TESSILD_PROGRAM;
constexpr int kBoundMs = 20000;  // reached only when a test fails

// ThreadSanitizer runs a signal handler only at the next call it intercepts,
// and the launcher waits in a waitid that the kernel restarts after the
// signal: the handler that hands the signal on to the core never runs while
// the core lives. The tests that send the launcher a signal are skipped
// there; the AddressSanitizer build runs them.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsDeferred = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kSignalsDeferred = true;
#else
constexpr bool kSignalsDeferred = false;
#endif
#else
constexpr bool kSignalsDeferred = false;
#endif
constexpr const char* kSignalsDeferredReason =
    "ThreadSanitizer defers the launcher's signal handler past its restarted waitid";

class BuiltLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    root.hard_link("tessild", TESSILD);
    root.program("versions/v2026.12.1/tessild-core", FAKE_CORE);
  }
  // The launcher with a core that prints each handed-on signal.
  std::unique_ptr<RunningProgram> start(std::vector<std::string> env = {}, bool terminal = false) {
    env.push_back("FAKE_CORE_WAIT=record");
    env.push_back("FAKE_CORE_STATUS=7");
    auto program = std::make_unique<RunningProgram>(root / "tessild", std::vector<std::string>{},
                                                    env, terminal);
    EXPECT_EQ(program->read_line(), "core " + (root / "versions/v2026.12.1/tessild-core").string());
    EXPECT_EQ(program->read_line(), "ready");
    return program;
  }

  testing::TempDir root;
};

// Each signal meant for the core reaches it once; the launcher neither dies
// of it (leaving the core without anyone to stop it) nor swallows it.
TEST_F(BuiltLauncher, HandsStopSignalsOnToTheCore) {
  if (kSignalsDeferred) GTEST_SKIP() << kSignalsDeferredReason;
  for (const std::vector<int>& signals :
       std::vector<std::vector<int>>{{SIGTERM}, {SIGHUP, SIGQUIT, SIGTERM}, {SIGINT, SIGTERM}}) {
    auto program = start();
    for (int s : signals) {
      program->send(s);
      const std::string line = std::string("got SIG") + sigabbrev_np(s);
      EXPECT_EQ(program->read_line(), line);
    }
    auto run = program->finish(kBoundMs);
    EXPECT_FALSE(run.timed_out);
    EXPECT_TRUE(run.exited) << "the launcher died of signal " << run.code;
    EXPECT_EQ(run.code, 7);
    EXPECT_EQ(run.err, "");
  }
}

// A terminal's Ctrl-C reaches the whole foreground group: the core must get
// it once, not a second time from the launcher. The launcher is stopped
// until the core has taken the first, so that a second cannot merge into it.
TEST_F(BuiltLauncher, CtrlCOnTheTerminalReachesTheCoreOnce) {
  if (kSignalsDeferred) GTEST_SKIP() << kSignalsDeferredReason;
  auto program = start({}, true);
  program->stop();
  program->type_interrupt();
  EXPECT_EQ(program->read_line(), "got SIGINT");
  program->send(SIGCONT);
  // Handled after the pending SIGINT, which has the lower number.
  program->send(SIGTERM);
  EXPECT_EQ(program->read_line(), "got SIGTERM");
  auto run = program->finish(kBoundMs);
  EXPECT_TRUE(run.exited) << "the launcher died of signal " << run.code;
  EXPECT_EQ(run.code, 7);
}

// Whoever waits for the launcher sees what it would have seen of the core.
TEST_F(BuiltLauncher, ACoreKilledByASignalEndsTheLauncherByIt) {
  if (kSignalsDeferred) GTEST_SKIP() << kSignalsDeferredReason;
  auto program = start({"FAKE_CORE_ON_TERM=die"});
  program->send(SIGTERM);
  EXPECT_EQ(program->read_line(), "got SIGTERM");
  auto run = program->finish(kBoundMs);
  EXPECT_FALSE(run.timed_out);
  EXPECT_FALSE(run.exited);
  EXPECT_EQ(run.code, SIGTERM);
  EXPECT_EQ(run.err, "");
}

// A core that is the launcher would start itself again and again.
TEST_F(BuiltLauncher, ACoreThatIsTheLauncherIsNotStarted) {
  fs::remove(root / "versions/v2026.12.1/tessild-core");
  root.program("other/tessild", TESSILD);
  struct Case {
    const char* name;
    std::function<void()> install;
  };
  const std::vector<Case> cases = {
      {"symlink to the launcher",
       [&] { root.link("versions/v2026.12.1/tessild-core", root / "tessild"); }},
      {"hard link to the launcher",
       [&] { root.hard_link("versions/v2026.12.1/tessild-core", root / "tessild"); }},
      {"symlink to another launcher",
       [&] { root.link("versions/v2026.12.1/tessild-core", root / "other/tessild"); }},
  };
  for (const auto& c : cases) {
    fs::remove(root / "versions/v2026.12.1/tessild-core");
    c.install();
    RunningProgram program(root / "tessild", {"--version"});
    // Short: were the fault back, processes would pile up meanwhile.
    auto run = program.finish(5000);
    EXPECT_FALSE(run.timed_out) << c.name;
    EXPECT_TRUE(run.exited) << c.name;
    EXPECT_EQ(run.code, 0) << c.name;
    EXPECT_EQ(run.out, "tessild v2026.11.10.1\n") << c.name;
    // Nothing was handed over to, so nothing was pruned.
    EXPECT_TRUE(fs::exists(root / "other/tessild")) << c.name;
  }
}

}  // namespace
}  // namespace tessild::update
