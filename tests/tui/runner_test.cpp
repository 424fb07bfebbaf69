/*
 * Runs the Quickstart loop against a scripted key queue and a fake npm, to pin down how keys and a
 * running installation interact. Enter on the focused button starts the install. Its end leads to
 * the written configuration or to an error message, while Ctrl+C or the end of the queue makes the
 * loop return Quit. Keys can be queued before run() starts, and dropping the sender is how a test
 * ends the input.
 */
#include "tui/runner.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "api/support.hpp"
#include "config/load.hpp"
#include "fakes/process_probe.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/term/virtual_terminal.hpp"
#include "tui/panel_support.hpp"

namespace tessild::tui::runner_test {
namespace {

namespace fs = std::filesystem;
using namespace panel_testing;
using test_support::ScopedEnv;

// The Quickstart with Claude Code chosen and the button focused; its
// adapter is missing, and the fake npm on PATH installs it.
struct QuickstartInstallTest : ::testing::Test {
  test_support::TempDir dir;
  fs::path bin = dir / "bin";
  fs::path pid_file = dir / "npm.pid";
  fs::path config_path = dir / "tessild.toml";
  // PATH holds this one directory and nothing else, so a real npm on the machine cannot be picked
  // up by mistake.
  ScopedEnv path{"PATH", bin.string()};
  ScopedEnv pid_var{"FAKE_NPM_PIDFILE", pid_file.string()};
  boost::asio::io_context io;
  term::VirtualTerminal screen{80, 24};
  std::optional<async::Sender<term::Event>> keys;
  std::optional<async::Receiver<term::Event>> events;
  // Has to stay the last member: make() uses dir and bin and fills keys and events, and members
  // are constructed in the order they are declared.
  QuickstartState state = make();

  QuickstartState make() {
    fs::create_directories(bin);
    fs::create_symlink(TESSILD_FAKE_NPM, bin / "npm");
    auto [tx, rx] = async::make_queue<term::Event>();
    keys.emplace(std::move(tx));
    events.emplace(std::move(rx));
    // Detection gets its program paths from this map. The adapters directory does not exist yet,
    // which is what makes the adapter count as missing.
    agent::DetectionEnvironment env(
        std::map<std::string, fs::path, std::less<>>{{"claude", "/x/claude"}, {"npm", bin / "npm"}},
        dir / "adapters");
    auto made = new_quickstart(agent::detect_agents(env));
    if (!made) throw std::runtime_error(made.error().render_plain());
    made->chosen = made->agents.at(0);
    made->focus = quickstart_focus::CreateButton{};
    made->workspace = dir.path().string();
    return std::move(*made);
  }
  void send(term::KeyEvent key) { ASSERT_TRUE(keys->send(key)); }
  Result<QuickstartEnd> run() {
    return api::testing::run(io, run_quickstart(screen, state, *events, config_path, false, [] {
                               return std::expected<void, std::error_code>{};
                             }));
  }
};

TEST_F(QuickstartInstallTest, CtrlCWhileNpmHangsKillsItAndQuits) {
  ScopedEnv sleep{"FAKE_NPM_SLEEP_MS", "60000"};
  send(panel_testing::press(term::Key::Enter));
  // run() occupies the test's own thread, so the interrupt comes from another one. It first needs
  // a pid other than 0 from the file, so that Ctrl+C arrives with npm running and not before.
  std::thread interrupt([&] {
    if (fakes::read_pid(pid_file) == 0) return;
    // A key before the interrupt does not hold it up.
    (void)keys->send(panel_testing::press(term::Key::Up));
    (void)keys->send(panel_testing::ctrl(U'c'));
  });
  auto ended = run();
  // Joined before the first ASSERT, because returning early with a joinable std::thread would
  // terminate the whole test program.
  interrupt.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, QuickstartEnd::Quit);
  pid_t npm = fakes::read_pid(pid_file);
  ASSERT_NE(npm, 0);
  EXPECT_TRUE(fakes::dies_soon(npm));
  EXPECT_FALSE(fs::exists(config_path));
}

// Puts the adapter in place as the "Installing" frame is drawn, so the
// installation ends the moment it starts, together with a queued Ctrl+C.
struct AdapterAppearsScreen final : term::Screen {
  fs::path bin;
  explicit AdapterAppearsScreen(fs::path adapter_bin)
      : Screen(term::ColorMode::TrueColor), bin(std::move(adapter_bin)) {}
  Result<term::Size> size() override { return term::Size{80, 24}; }
  Status write(std::string_view bytes) override {
    // The drawn text serves as the signal that the install is about to begin. The file is closed
    // before write returns, so the adapter is already there when the loop goes on.
    if (bytes.find("Installing") != std::string_view::npos) {
      fs::create_directories(bin.parent_path());
      std::ofstream(bin).put('\n');
    }
    return {};
  }
};

TEST_F(QuickstartInstallTest, CtrlCQueuedWhenTheInstallEndsStillQuits) {
  AdapterAppearsScreen appears(state.agents.at(0).npm_adapter->bin);
  // Which of two ready branches a fair race takes is chance: try often.
  for (int round = 0; round < 24; ++round) {
    // The round before left the adapter in place, and with it there Enter would have nothing to
    // install.
    fs::remove_all(dir / "adapters");
    state.clear_message();  // so that the next frame draws "Installing" again
    send(panel_testing::press(term::Key::Enter));
    send(panel_testing::ctrl(U'c'));
    auto ended = api::testing::run(
        io, run_quickstart(appears, state, *events, config_path, false,
                           [] { return std::expected<void, std::error_code>{}; }));
    ASSERT_TRUE(ended);
    ASSERT_EQ(*ended, QuickstartEnd::Quit) << "round " << round;
    ASSERT_FALSE(fs::exists(config_path)) << "round " << round;
    // Empties the queue, so that the next round sees only its own Enter and Ctrl+C.
    while (events->try_receive()) {
    }
  }
  EXPECT_FALSE(fs::exists(pid_file)) << "npm never had to run";
}

TEST_F(QuickstartInstallTest, KeysTypedDuringAFailedInstallApplyAfterItInOrder) {
  ScopedEnv code{"FAKE_NPM_EXIT", "1"};
  // Of the two lines on stderr only the last, boom, may reach the message.
  ScopedEnv err{"FAKE_NPM_STDERR", "first\\nboom\\n"};
  send(panel_testing::press(term::Key::Enter));
  send(panel_testing::press(term::Key::Up));
  send(panel_testing::press(term::Key::Up));
  // Closing the queue lets run() return once the two Up keys are used. They move the focus from
  // the button to AgentRow{1}, and the message shows that the end of input did not cut the install
  // short.
  keys.reset();
  auto ended = run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, QuickstartEnd::Quit);  // the input ended
  EXPECT_EQ(state.message, "npm install @agentclientprotocol/claude-agent-acp@0.73.0 failed: boom");
  EXPECT_TRUE(state.message_is_error);
  EXPECT_EQ(state.focus, QuickstartFocus(quickstart_focus::AgentRow{1}));
  EXPECT_FALSE(fs::exists(config_path));
}

TEST_F(QuickstartInstallTest, AnInstalledAdapterLeadsToTheWrittenFile) {
  ScopedEnv create{"FAKE_NPM_CREATE", "1"};
  // This is the only key sent, so a finished install has to go on to write the file without a
  // second Enter.
  send(panel_testing::press(term::Key::Enter));
  auto ended = run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, QuickstartEnd::Proceed);
  auto loaded = config::load_config(config_path);
  ASSERT_TRUE(loaded) << loaded.error().what();
  EXPECT_EQ(loaded->workspace.path, dir.path());
}

TEST_F(QuickstartInstallTest, OtherEventsOnlyRedrawAndTheEndOfInputQuits) {
  // The button already has the focus and Down must leave it there, without wrapping round to the
  // top.
  send(panel_testing::press(term::Key::Down));
  ASSERT_TRUE(keys->send(term::Resize{100, 30}));
  keys.reset();
  auto ended = run();
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, QuickstartEnd::Quit);
  EXPECT_EQ(state.focus, QuickstartFocus(quickstart_focus::CreateButton{}));
}

}  // namespace
}  // namespace tessild::tui::runner_test
