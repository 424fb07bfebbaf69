// The whole program in tmux: the Quickstart chooses Claude Code, whose ACP
// adapter npm has not installed yet.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "agent/npm_adapter.hpp"
#include "cli/service_process.hpp"
#include "cli/tmux_panel.hpp"
#include "config/load.hpp"
#include "fakes/process_probe.hpp"

namespace tessild::cli {
namespace {

using namespace tmux_test;
using test::scaled;

struct AdapterInstallInTmux : TmuxPanel {
  void SetUp() override {
    TmuxPanel::SetUp();
    if (IsSkipped()) return;
    // Claude Code is the only agent found, so the keys below choose it.
    fs::remove(bin / "hermes");
    write_program(bin / "claude", "#!/bin/sh\nexit 0\n");
    extra_env = {"FAKE_NPM_PIDFILE=" + npm_pid.string(),
                 "https_proxy=http://127.0.0.1:" + std::to_string(closed_port())};
  }

  // Chooses the only agent, keeps the working directory and presses the button.
  void create_and_pair() {
    start({});
    ASSERT_TRUE(shows("Claude Code", scaled(10s)));
    keys("Enter Down Down Down Enter");
    ASSERT_TRUE(shows(installing, scaled(5s)));
  }

  fs::path npm_pid = dir / "npm.pid";
  std::string installing = "Installing " + std::string(agent::kClaudeCodeAdapter.package) + "...";
};

TEST_F(AdapterInstallInTmux, TheInstallShowsThenPairingStarts) {
  extra_env.push_back("FAKE_NPM_SLEEP_MS=1000");
  extra_env.push_back("FAKE_NPM_CREATE=1");
  create_and_pair();
  // While npm runs, nothing is written.
  EXPECT_FALSE(fs::exists(config));
  ASSERT_TRUE(
      shows("pairing failed to start: could not reach the service to start pairing", scaled(10s)));
  auto loaded = config::load_config(config);
  ASSERT_TRUE(loaded) << loaded.error().what();
  EXPECT_EQ(loaded->workspace.path, work);
  auto adapters = home / ".tessild" / "adapters";
  EXPECT_EQ(loaded->harness.command,
            (adapters / agent::npm_adapter_bin_path(agent::kClaudeCodeAdapter)).string());

  keys("q");
  EXPECT_EQ(status(scaled(5s)), 0);
  expect_terminal_restored();
}

// Ctrl+C, or SIGTERM from another process (a quit signal of its own).
struct QuitDuringInstall : AdapterInstallInTmux, ::testing::WithParamInterface<bool> {};

TEST_P(QuitDuringInstall, WhileNpmHangsEndsAtOnce) {
  // npm with a child of its own in its group, both far from done.
  auto child_pid = dir / "npm-child.pid";
  fs::remove(bin / "npm");  // a link to the fake, which must stay as it is
  write_program(bin / "npm", "#!/bin/sh\nsleep 60 </dev/null >/dev/null 2>&1 &\necho $! > " +
                                 quoted(child_pid.string()) + "\nexec " + quoted(TESSILD_FAKE_NPM) +
                                 " \"$@\"\n");
  extra_env.push_back("FAKE_NPM_SLEEP_MS=60000");
  create_and_pair();
  pid_t npm = fakes::read_pid(npm_pid);
  pid_t child = fakes::read_pid(child_pid);
  ASSERT_NE(npm, 0);
  ASSERT_NE(child, 0);

  auto pressed = std::chrono::steady_clock::now();
  if (GetParam()) {
    ::kill(pid(), SIGTERM);
  } else {
    keys("C-c");
  }
  EXPECT_EQ(status(scaled(5s)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, scaled(2s));
  EXPECT_TRUE(fakes::dies_soon(npm));
  EXPECT_TRUE(fakes::dies_soon(child));
  EXPECT_FALSE(fs::exists(config));
  expect_terminal_restored();
}

INSTANTIATE_TEST_SUITE_P(Quit, QuitDuringInstall, ::testing::Bool(), [](const auto& param) {
  return std::string(param.param ? "Sigterm" : "CtrlC");
});

}  // namespace
}  // namespace tessild::cli
