/*
 * Takes the agent chooser from Enter to the saved configuration and the restarted core, with a
 * fake npm doing the installs. A test picks an agent with choose(); a missing adapter leaves the
 * app in Installing, and from there the test pumps the io context and calls complete_installation,
 * presses Esc or drops the mode. The configuration file's text, the core's tracker and npm's pid
 * file show what a path changed or left alone.
 */
#include "tui/app.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "agent/npm_adapter.hpp"
#include "fakes/process_probe.hpp"
#include "support/scoped_env.hpp"
#include "tui/app_support.hpp"
#include "tui/event_loop.hpp"
#include "tui/key_dispatch.hpp"
#include "tui/loop_support.hpp"
#include "tui/panel_support.hpp"
#include "tui/update.hpp"

namespace tessild::tui::agent_choice_test {
namespace {

using app_testing::AppFixture;
using namespace panel_testing;
using test_support::ScopedEnv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Compared inside whole status texts, so it has to match the package and version the app installs
// to the letter.
const std::string PACKAGE = "@agentclientprotocol/codex-acp@1.8.0";

// A paired App on the fake service that detects Codex CLI (its adapter
// under the test's adapters root, installed by the fake npm on PATH) at 0
// and OpenCode at 1.
struct AgentChoiceTest : ::testing::Test {
  // Members are initialised from top to bottom and destroyed in reverse: f's directory names bin
  // and pid_file, the environment is set before app is built, and app goes before the io context,
  // service and variables it was built on.
  AppFixture f;
  test_support::FakeService service = fake_service();
  fs::path bin = f.dir / "bin";
  fs::path pid_file = f.dir / "npm.pid";
  ScopedEnv path{"PATH", bin.string()};
  ScopedEnv pid_var{"FAKE_NPM_PIDFILE", pid_file.string()};
  ScopedEnv create{"FAKE_NPM_CREATE", "1"};
  App app = make();

  App make() {
    fs::create_directories(bin);
    fs::create_symlink(TESSILD_FAKE_NPM, bin / "npm");
    write_service_config(f, service, true);
    auto env = f.env();
    env.detection.emplace(
        std::map<std::string, fs::path, std::less<>>{
            {"codex", "/x/codex"}, {"npm", bin / "npm"}, {"opencode", "/x/opencode"}},
        f.dir / "adapters");
    auto made = f.make(std::move(env));
    if (!made) throw std::runtime_error(made.error().render_plain());
    App out = std::move(*made);
    // A core has to be running before the first test step, or core() would have no tracker to
    // compare with a later one.
    f.run(restart_app_serving(out));
    return out;
  }

  const agent::NpmAdapter& adapter() const { return *app.detected_agents.at(0).npm_adapter; }
  // Enters the chooser directly at the position and presses Enter. With the adapter present
  // everything is applied on return; with it missing the install is still running then.
  void choose(std::size_t position) {
    app.mode = app_mode::ChooseAgent{position};
    f.run_void(run_effects(app, handle_key(app, press(term::Key::Enter))));
    f.run_void(settle_serving_restart(app));
  }
  // Runs the loop's io until the install task has ended.
  void wait_for_install() {
    auto* installing = std::get_if<app_mode::Installing>(&app.mode);
    ASSERT_TRUE(installing);
    // At most 1000 rounds of 10 ms, about ten seconds. The restart is needed because run_for
    // leaves the io context stopped once it runs out of work, and a stopped one runs nothing.
    for (int i = 0; i < 1000 && !installing->task.is_finished(); ++i) {
      f.io.restart();
      f.io.run_for(10ms);
    }
    ASSERT_TRUE(installing->task.is_finished());
  }
  // Held, not just its address: a new core's tracker may be allocated
  // where a freed one stood.
  std::shared_ptr<daemon::PromptTracker> core() const {
    return app.daemon() ? app.daemon()->prompt_tracker : nullptr;
  }
};

TEST_F(AgentChoiceTest, AnInstalledAdapterAppliesAtOnce) {
  fs::create_directories(adapter().bin.parent_path());
  std::ofstream(adapter().bin) << "#!/bin/sh\n";
  const auto before = core();
  choose(0);
  EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
  EXPECT_EQ(app.status, "saved and applied");
  EXPECT_EQ(app.config().harness.command, adapter().bin.string());
  EXPECT_FALSE(fs::exists(pid_file));
  EXPECT_NE(core(), before);
  // The same agent again saves and restarts the core all the same.
  const auto second = core();
  choose(0);
  EXPECT_EQ(app.status, "saved and applied");
  EXPECT_NE(core(), second);
}

TEST_F(AgentChoiceTest, AMissingAdapterIsInstalledFirstThenApplied) {
  ScopedEnv slow("FAKE_NPM_SLEEP_MS", "100");
  const std::string file = read_text(f.config_path);
  choose(0);
  EXPECT_EQ(app.status, "installing " + PACKAGE);
  EXPECT_FALSE(app.status_is_error);
  ASSERT_TRUE(std::holds_alternative<app_mode::Installing>(app.mode));
  EXPECT_EQ(read_text(f.config_path), file);
  // Keys other than Esc change nothing meanwhile.
  f.run_void(run_effects(app, handle_key(app, press(U'q'))));
  EXPECT_FALSE(app.should_quit);
  wait_for_install();
  f.run_void(complete_installation(app));
  f.run_void(settle_serving_restart(app));
  EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
  EXPECT_EQ(app.status, "saved and applied");
  EXPECT_EQ(app.config().harness.command, adapter().bin.string());
  EXPECT_TRUE(fs::exists(adapter().bin));
}

TEST_F(AgentChoiceTest, InstallationFailuresLeaveTheConfigurationAlone) {
  struct Case {
    std::function<void()> arrange;
    std::string status;
  };
  // Declared outside the loop so that what one case sets lasts into the next: the second case
  // drops the exit code but still has no FAKE_NPM_CREATE.
  std::optional<ScopedEnv> exit_code, no_create, slow;
  const Case cases[] = {
      {[&] {
         exit_code.emplace("FAKE_NPM_EXIT", "1");
         no_create.emplace("FAKE_NPM_CREATE", std::nullopt);
       },
       "npm install " + PACKAGE + " failed: no output"},
      // The run time's end of a task, here an abort that was not the panel's.
      {[&] {
         exit_code.reset();
         slow.emplace("FAKE_NPM_SLEEP_MS", "20000");
       },
       "installing Codex CLI was interrupted: the task was aborted"},
  };
  const std::string file = read_text(f.config_path);
  for (const auto& c : cases) {
    c.arrange();
    choose(0);
    ASSERT_TRUE(std::holds_alternative<app_mode::Installing>(app.mode));
    // slow is set by the second case alone. Aborting the task directly, not through Esc, gives the
    // interrupted text and an error.
    if (slow) std::get<app_mode::Installing>(app.mode).task.task().abort();
    wait_for_install();
    f.run_void(complete_installation(app));
    EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
    EXPECT_EQ(app.status, c.status);
    EXPECT_TRUE(app.status_is_error);
    EXPECT_EQ(read_text(f.config_path), file);
  }
}

TEST_F(AgentChoiceTest, EscStopsNpmAndAppliesNothing) {
  ScopedEnv slow("FAKE_NPM_SLEEP_MS", "20000");
  const std::string file = read_text(f.config_path);
  choose(0);
  const pid_t npm = fakes::read_pid(pid_file);
  // A pid of 0 or less would make kill address process groups, not npm.
  ASSERT_GT(npm, 0);
  f.run_void(run_effects(app, handle_key(app, press(term::Key::Esc))));
  EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
  EXPECT_EQ(app.status, "install abandoned; the agent was not changed");
  EXPECT_FALSE(app.status_is_error);
  f.io.restart();
  f.io.run_for(100ms);
  EXPECT_TRUE(fakes::dies_soon(npm));
  EXPECT_EQ(read_text(f.config_path), file);
}

// The task has ended but complete_installation has not run, so the finished install can still be
// abandoned.
TEST_F(AgentChoiceTest, EscAfterNpmFinishedButBeforeTheTickAppliesNothing) {
  const std::string file = read_text(f.config_path);
  choose(0);
  wait_for_install();
  f.run_void(run_effects(app, handle_key(app, press(term::Key::Esc))));
  EXPECT_EQ(app.status, "install abandoned; the agent was not changed");
  EXPECT_EQ(read_text(f.config_path), file);
  // Installed by then, so choosing it again applies it at once.
  choose(0);
  EXPECT_EQ(app.status, "saved and applied");
}

TEST_F(AgentChoiceTest, AnAppDroppedWhileInstallingLeavesNpmRunning) {
  ScopedEnv slow("FAKE_NPM_SLEEP_MS", "20000");
  choose(0);
  const pid_t npm = fakes::read_pid(pid_file);
  ASSERT_GT(npm, 0);
  // Replacing the mode destroys the install's task without the Esc path. npm would sleep for 20 s,
  // so being alive after 100 ms shows that the drop did not end it.
  app.mode = app_mode::Idle{};
  f.io.restart();
  f.io.run_for(100ms);
  EXPECT_TRUE(fakes::alive(npm));
  ::kill(npm, SIGKILL);
}

}  // namespace
}  // namespace tessild::tui::agent_choice_test
