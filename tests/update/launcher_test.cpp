// The launcher hand-off end to end: a copy of a program whose entry is the
// hand-off, beside a versions directory of fake cores.
#include "update/launcher.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "update/install_layout.hpp"
#include "update/run_program.hpp"

namespace tessild::update {
namespace {
namespace fs = std::filesystem;
using testing::Finished;
using testing::RunningProgram;
using testing::TempDir;

const fs::path FAKE_CORE = UPDATE_FAKE_CORE;
const fs::path LAUNCHER = UPDATE_TEST_LAUNCHER;

// Each test gets its own root holding only the program "tessild"; a test that needs cores adds
// them before it launches.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override { root.program("tessild", LAUNCHER); }
  void core(const std::string& tag) {
    root.program("versions/" + tag + "/tessild-core", FAKE_CORE);
  }
  // What the fake core of `tag` prints first.
  std::string core_line(const std::string& tag) {
    return "core " + (root / "versions" / tag / "tessild-core").string();
  }
  // The line with its newline, for comparing whole output; read_line() results are compared with
  // core_line(), which has none.
  std::string started(const std::string& tag) { return core_line(tag) + "\n"; }
  Finished launch(const std::vector<std::string>& args = {},
                  const std::vector<std::string>& env = {}) {
    return testing::run(root / "tessild", args, env);
  }

  TempDir root;
};

// The parts of a version compare as numbers: v2026.12.1 beats v2026.11.10.1, which beats
// v2026.11.10. The name ending in .partial is no version, so it is neither started nor pruned,
// although it holds a program.
TEST_F(Launcher, StartsTheNewestCoreWithTheSameArgumentsAndPrunesTheOthers) {
  core("v2026.11.10");
  core("v2026.11.10.1");
  core("v2026.12.1");
  core("v2027.1.1.partial");
  root.dir("versions/v2026.12.2");  // newer, but holds no core
  root.file("versions/notes.txt");

  // An argument with a space, an empty one and bytes that are not valid UTF-8 must arrive
  // unchanged, and --version must reach the core instead of being answered by the launcher.
  auto run = launch({"--version", "service", "two words", "", "\xff\xfe", "--config=a b"},
                    {"FAKE_CORE_STATUS=3"});

  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.out, started("v2026.12.1") +
                         "arg[--version]\narg[service]\narg[two words]\narg[]\narg[\xff\xfe]\n"
                         "arg[--config=a b]\n");
  EXPECT_EQ(run.err, "");
  // v2026.12.2 is gone too: pruning removes the other version directories, even a newer one
  // without a core.
  EXPECT_EQ(root.names("versions"),
            (std::set<std::string>{"v2026.12.1", "v2027.1.1.partial", "notes.txt"}));
}

TEST_F(Launcher, ExitsWithTheCoresStatus) {
  core("v2026.12.1");
  // 255 is the largest status an exit can carry, as only the low 8 bits reach the parent.
  for (int status : {0, 1, 2, 77, 255}) {
    auto run = launch({}, {"FAKE_CORE_STATUS=" + std::to_string(status)});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.code, status);
  }
}

// A parent that ignores SIGCHLD passes that on; the status must not be lost.
TEST_F(Launcher, ExitsWithTheCoresStatusWhenStartedWithSigchldIgnored) {
  core("v2026.12.1");
  // While SIGCHLD is ignored the kernel discards the status of a child that ends, and a wait fails
  // with ECHILD; a launcher that left it so could not return the 3.
  auto run = launch({"a"}, {"FAKE_CORE_STATUS=3", "TEST_LAUNCHER_IGNORE_SIGCHLD=1"});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, started("v2026.12.1") + "arg[a]\n");
}

// The whole file name must match, with case ignored. A core is installed throughout, so the name
// alone decides each result.
TEST_F(Launcher, HandsOffOnlyUnderTheLaunchersName) {
  core("v2026.12.1");
  struct Case {
    std::string name;
    bool hands_off;
  };
  for (const auto& c : std::vector<Case>{{"TESSILD", true},
                                         {"TesSild", true},
                                         {"tessild-core", false},
                                         {"tessild.exe", false},
                                         {"tessild2", false},
                                         {"xtessild", false}}) {
    root.program(c.name, LAUNCHER);
    auto run = testing::run(root / c.name, {"a"});
    EXPECT_EQ(run.out, c.hands_off ? started("v2026.12.1") + "arg[a]\n" : "ran as the core\n")
        << c.name;
  }
}

TEST_F(Launcher, RunsAsTheCoreWhenNoCoreIsInstalled) {
  auto missing = launch({"a"});
  EXPECT_EQ(missing.out, "ran as the core\n");
  EXPECT_EQ(missing.code, 0);

  root.dir("versions");
  EXPECT_EQ(launch().out, "ran as the core\n");

  // Four entries that each fail differently: a name that is no version, a version without a core,
  // a version that is a plain file, and a core that is a directory.
  root.program("versions/v2027.1.1.partial/tessild-core", FAKE_CORE);
  root.dir("versions/v2026.1.1");
  root.file("versions/v2026.1.2");
  root.dir("versions/v2026.1.3/tessild-core");
  EXPECT_EQ(launch().out, "ran as the core\n");
  // Nothing was chosen, so nothing is pruned.
  EXPECT_EQ(root.names("versions").size(), 4u);
}

// Both 2026 names read as 2026, 1, 5, so neither is newer. The older v2025.12.31 is still pruned.
TEST_F(Launcher, OfTwoSpellingsOfTheNewestStartsTheLaterListedAndKeepsBoth) {
  core("v2026.01.05");
  core("v2026.1.5");
  core("v2025.12.31");
  std::string later;
  // Read before the launch, while the directory is as the launcher will find it. The listing order
  // is unspecified, so the expected name is taken from it and not fixed here.
  for (const auto& e : fs::directory_iterator(root / "versions")) {
    if (e.path().filename() != "v2025.12.31") later = e.path().filename();
  }

  EXPECT_EQ(launch().out, started(later));
  EXPECT_EQ(root.names("versions"), (std::set<std::string>{"v2026.01.05", "v2026.1.5"}));
}

TEST_F(Launcher, ACoreThatCannotStartGivesOneLineAndStatusOne) {
  core("v2026.11.10");
  root.file("versions/v2026.12.1/tessild-core", "not a program");
  // Replaces the whole mode, leaving no execute bit. The file is still chosen as the newest core,
  // its start fails with EACCES (13), and the launcher does not fall back to v2026.11.10.
  fs::permissions(root / "versions/v2026.12.1/tessild-core",
                  fs::perms::owner_read | fs::perms::owner_write);

  auto run = launch({"a"});

  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "tessild: could not start " +
                         (root / "versions/v2026.12.1/tessild-core").string() +
                         ": Permission denied (os error 13)\n");
  // Nothing is pruned when the start fails.
  EXPECT_EQ(root.names("versions"), (std::set<std::string>{"v2026.11.10", "v2026.12.1"}));
}

// Ctrl-C in a terminal sends SIGINT to the whole foreground process group.
TEST_F(Launcher, SurvivesCtrlCWhileTheCoreHandlesIt) {
  core("v2026.12.1");
  RunningProgram program(root / "tessild", {}, {"FAKE_CORE_WAIT=handled", "FAKE_CORE_STATUS=7"});
  ASSERT_EQ(program.read_line(), core_line("v2026.12.1"));
  // Wait for this line before the interrupt, or SIGINT could arrive before the core is set up for
  // it.
  ASSERT_EQ(program.read_line(), "ready");
  program.interrupt_group();
  auto run = program.finish();

  EXPECT_TRUE(run.exited) << "the launcher died of signal " << run.code;
  EXPECT_EQ(run.code, 7);
  // The finished output includes the lines already taken by read_line().
  EXPECT_EQ(run.out, started("v2026.12.1") + "ready\ncore interrupted\n");
}

TEST_F(Launcher, ACoreKilledByCtrlCEndsTheLauncherByIt) {
  core("v2026.12.1");
  RunningProgram program(root / "tessild", {}, {"FAKE_CORE_WAIT=default"});
  ASSERT_EQ(program.read_line(), core_line("v2026.12.1"));
  ASSERT_EQ(program.read_line(), "ready");
  program.interrupt_group();
  auto run = program.finish();

  // The core got SIGINT with its default action, so the launcher's own
  // handling of it was not passed on; the launcher then ends the same way.
  EXPECT_FALSE(run.exited);
  // When a program did not exit by itself, code holds the number of the signal that ended it.
  EXPECT_EQ(run.code, SIGINT);
  EXPECT_EQ(run.out, started("v2026.12.1") + "ready\n");
}

}  // namespace
}  // namespace tessild::update
