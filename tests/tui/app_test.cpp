/*
 * Checks an App built on a temporary configuration file: what new_app puts in it, which API client
 * it yields, and what saving the form, the dashboard timer and clipboard copies do to it. Tests
 * change the form or the environment, run an operation on the fixture's io context and compare the
 * status line, the configuration in force and the file on disk, which can differ after a failed
 * reload. Time limits are reached by moving the fixture's manual clock. A clipboard copy takes two
 * steps, begin and then settle, and is pending in between.
 */
#include "tui/app.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "config/load.hpp"
#include "config/token_form.hpp"
#include "support/fake_service.hpp"
#include "support/log_capture.hpp"
#include "support/processes.hpp"
#include "support/scoped_env.hpp"
#include "tui/app_support.hpp"
#include "tui/dashboard.hpp"
#include "tui/event_loop.hpp"
#include "tui/loop_support.hpp"
#include "tui/settings_form.hpp"

namespace tessild::tui::app_test {
namespace {

using app_testing::AppFixture;
using app_testing::ConfigText;

// Taken from the config code rather than spelled out, so tokens here keep the form that the
// credentials check expects.
std::string prefix() {
  return std::string(config::service_token_prefix());
}

TEST(NewApp, CredentialsOnlyForATokenOfTheServicesForm) {
  struct Case {
    std::optional<std::string> token;
    bool paired;
  };
  // The prefix has to stand at the very start and be followed by at least one character; an empty
  // token, a bare prefix or a misplaced one gives no credentials.
  const Case cases[] = {
      {std::nullopt, false},   {"", false}, {prefix(), false}, {prefix() + "x", true},
      {"x" + prefix(), false},
  };
  for (const auto& c : cases) {
    AppFixture f(ConfigText{.token = c.token});
    App app = f.make();
    EXPECT_EQ(app.credentials().has_value(), c.paired) << c.token.value_or("(none)");
    if (c.paired) {
      EXPECT_EQ(app.credentials()->token, *c.token);
    }
    // The file's section is loaded all the same.
    EXPECT_EQ(app.config().credentials.has_value(), c.token.has_value());
  }
}

TEST(NewApp, InitialState) {
  AppFixture f;
  App app = f.make();
  EXPECT_EQ(app.config_path, f.config_path);
  // box-7 is the answer of the fixture's hostname coroutine, not of the machine.
  EXPECT_EQ(app.machine_name, "box-7");
  EXPECT_EQ(app.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(app.config(), *config::load_config(f.config_path));
  EXPECT_EQ(app.form.path, f.config_path);
  EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
  EXPECT_EQ(app.tab, Tab::Overview);
  EXPECT_EQ(app.dashboard, Dashboard{});
  EXPECT_FALSE(app.daemon());
  EXPECT_FALSE(app.status);
  EXPECT_FALSE(app.last_refresh);
  EXPECT_TRUE(app.detected_agents.empty());
}

TEST(NewApp, UpdateLogPathFollowsHome) {
  AppFixture f;
  {
    test_support::ScopedEnv home("HOME", (f.dir / "home").string());
    App app = f.make();
    EXPECT_EQ(app.update_log_file, f.dir / "home" / ".tessild" / "logs" / "update.log");
  }
  // Both variables are cleared, so there is no home directory to build the path on and the field
  // stays empty.
  test_support::ScopedEnv home("HOME", std::nullopt);
  test_support::ScopedEnv profile("USERPROFILE", std::nullopt);
  EXPECT_EQ(f.make().update_log_file, std::nullopt);
}

TEST(NewApp, NoHostNameGivesTessild) {
  AppFixture f;
  auto env = f.env();
  env.hostname = []() -> boost::asio::awaitable<std::optional<std::string>> {
    co_return std::nullopt;
  };
  auto app = f.make(std::move(env));
  ASSERT_TRUE(app);
  EXPECT_EQ(app->machine_name, "tessild");
}

TEST(NewApp, AConfigurationThatDoesNotLoadIsTheLoadersReport) {
  AppFixture f;
  std::filesystem::remove(f.config_path);
  // Loaded directly first, to compare the app's report with the loader's own in full.
  auto expected = config::load_config(f.config_path);
  ASSERT_FALSE(expected);
  auto app = f.make(f.env());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().render_detailed(), expected.error().report().render_detailed());
  EXPECT_TRUE(app.error().has_type(config::ConfigError::type_name));
}

agent::DetectedAgent agent_of(std::string command, std::vector<std::string> args) {
  agent::DetectedAgent a;
  a.command = std::move(command);
  a.args = std::move(args);
  return a;
}

// Agents 0 and 2 are equal, and the first of them wins. Arguments are compared in number and case,
// and the command is not trimmed, so a leading space finds nothing.
TEST(FindAgentChoice, ExactCommandAndArguments) {
  const std::vector<agent::DetectedAgent> agents = {
      agent_of("hermes", {"acp"}), agent_of("codex", {}), agent_of("hermes", {"acp"}),
      agent_of("opencode", {"acp"})};
  EXPECT_EQ(find_agent_choice(agents, "hermes", {"acp"}), 0u);
  EXPECT_EQ(find_agent_choice(agents, "hermes", {"acp", "--x"}), std::nullopt);
  EXPECT_EQ(find_agent_choice(agents, "codex", {}), 1u);
  EXPECT_EQ(find_agent_choice(agents, "opencode", {"ACP"}), std::nullopt);
  EXPECT_EQ(find_agent_choice(agents, " opencode", {"acp"}), std::nullopt);
  EXPECT_EQ(find_agent_choice({}, "hermes", {"acp"}), std::nullopt);
}

TEST(AppApiClient, NoneWithoutCredentialsElseTrimmedAndSharing) {
  AppFixture unpaired(ConfigText{.token = prefix()});
  EXPECT_FALSE(app_api_client(unpaired.make()));

  // Three trailing slashes go from the base URL. The client shares its connection pool with the
  // dashboard's, and a second client made from the same app shares it too.
  AppFixture paired(ConfigText{.storage_url = "http://h///", .token = prefix() + "tok"});
  App app = paired.make();
  auto client = app_api_client(app);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->base_url, "http://h");
  EXPECT_EQ(client->token, prefix() + "tok");
  EXPECT_TRUE(client->http.shares_pool_with(app.dashboard_client));
  EXPECT_TRUE(app_api_client(app)->http.shares_pool_with(client->http));
}

TEST(SaveAndApplyConfig, ARefusedDocumentLeavesTheFileAndReReadsTheForm) {
  AppFixture f;
  App app = f.make();
  const std::string before = [&] {
    std::ifstream in(f.config_path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // A key the configuration does not know, so the document is refused before it reaches the file.
  config::set_form_string(app.form, "workspace", "nonsense_key", "x");
  f.run_void(save_and_apply_config(app));
  std::ifstream in(f.config_path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
  EXPECT_TRUE(app.status_is_error);
  ASSERT_TRUE(app.status);
  EXPECT_FALSE(app.status->empty());
  // The form has been read again from the untouched file, so the bad key is gone from it.
  EXPECT_EQ(form_field_text(app.form, SettingsRow::Workspace), (f.dir / "work").string());
  EXPECT_EQ(app.form.document.render(), config::load_config_form(f.config_path)->document.render());
}

TEST(SaveAndApplyConfig, UnpairedSaysSavedAndStartsNoCore) {
  AppFixture f;
  App app = f.make();
  std::filesystem::create_directories(f.dir / "other");
  ASSERT_EQ(set_form_field(app.form, SettingsRow::Workspace, (f.dir / "other").string()),
            std::nullopt);
  f.run_void(save_and_apply_config(app));
  EXPECT_EQ(app.status, "saved");
  EXPECT_FALSE(app.status_is_error);
  EXPECT_EQ(app.config().workspace.path, f.dir / "other");
  EXPECT_FALSE(app.daemon());
}

TEST(SaveAndApplyConfig, PairedRestartsTheCore) {
  auto service = test_support::FakeService(test_support::FAKE_SERVICE_PROGRAM);
  AppFixture f(ConfigText{.storage_url = service.url("/s"), .token = prefix() + "tok"});
  App app = f.make();
  // Starts the first core before the capture begins, so the records hold just the stop and start
  // of the restart.
  EXPECT_TRUE(f.run(restart_app_serving(app)));
  ASSERT_TRUE(app.daemon());
  test_support::ScopedCapture capture("info");
  std::filesystem::create_directories(f.dir / "other");
  ASSERT_EQ(set_form_field(app.form, SettingsRow::Workspace, (f.dir / "other").string()),
            std::nullopt);
  f.run_void(save_and_apply_config(app));
  EXPECT_EQ(app.status, "saved and applied");
  EXPECT_FALSE(app.status_is_error);
  ASSERT_TRUE(app.daemon());
  EXPECT_TRUE(app.daemon()->is_running());
  // Collected in the order logged: the old core has to be stopped before the new one listens.
  std::vector<std::string> messages;
  for (const auto& r : capture.sink().records())
    if (r.message == "daemon stopped" || r.message.starts_with("daemon listening"))
      messages.push_back(r.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"daemon stopped",
                                                "daemon listening for agent triggers over SSE"}));
  auto start = capture.find(log::Level::Info, "tessild::daemon",
                            "daemon listening for agent triggers over SSE");
  ASSERT_EQ(start.size(), 1u);
  // The new core runs with the workspace just saved, not with the one the first core had.
  EXPECT_EQ(start[0].field("workspace"), (f.dir / "other").string());
  // stop_daemon takes the handle by value, so it is moved out of the app first.
  auto held = std::move(app.serving.daemon);
  f.run_void(daemon::stop_daemon(std::move(*held)));
}

TEST(SaveAndApplyConfig, LeavingTheTrovikRowsBringsTheRowDown) {
  // A trovik agent shows six rows, 0 to 5. After the switch to hermes the highest index kept is 1,
  // so 4 and 5 come down to 1 while 0 stays 0.
  for (std::size_t start : {0u, 1u, 4u, 5u}) {
    AppFixture f(ConfigText{.command = "trovik", .args = R"(["trovik-acp"])"});
    App app = f.make();
    app.settings_row = start;
    config::apply_agent_to_form(app.form, config::Harness{"hermes", {"acp"}, {}});
    f.run_void(save_and_apply_config(app));
    EXPECT_EQ(app.status, "saved");
    EXPECT_EQ(app.settings_row, std::min<std::size_t>(start, 1)) << start;
  }
  // Staying on six rows keeps any index.
  AppFixture f(ConfigText{.command = "trovik", .args = R"(["trovik-acp"])"});
  App app = f.make();
  app.settings_row = 5;
  ASSERT_EQ(set_form_field(app.form, SettingsRow::Model, "gpt-x"), std::nullopt);
  f.run_void(save_and_apply_config(app));
  EXPECT_EQ(app.settings_row, 5u);
  EXPECT_EQ(app.config().trovik.model, "gpt-x");
}

TEST(SaveAndApplyConfig, AReloadFailureKeepsTheConfigurationInForce) {
  AppFixture f;
  auto env = f.env();
  // Captured by reference by the loader below, so it has to outlive the app; it stays false until
  // new_app has loaded the file once.
  bool fail = false;
  env.load_config =
      [&](const std::filesystem::path& path) -> std::expected<config::Config, config::ConfigError> {
    if (fail) return std::unexpected(config::ConfigError::parse(path, "expected a value"));
    return config::load_config(path);
  };
  auto made = f.make(std::move(env));
  ASSERT_TRUE(made);
  App& app = *made;
  app.settings_row = 1;
  const config::Config before = app.config();
  std::filesystem::create_directories(f.dir / "other");
  ASSERT_EQ(set_form_field(app.form, SettingsRow::Workspace, (f.dir / "other").string()),
            std::nullopt);
  // From here on the file is still written but cannot be read back.
  fail = true;
  f.run_void(save_and_apply_config(app));
  EXPECT_EQ(app.status, "saved, but reload failed: invalid config at " + f.config_path.string());
  EXPECT_TRUE(app.status_is_error);
  // The configuration in force and the row stay as they were, while the file already holds the new
  // workspace.
  EXPECT_EQ(app.config(), before);
  EXPECT_EQ(app.settings_row, 1u);
  EXPECT_EQ(config::load_config(f.config_path)->workspace.path, f.dir / "other");
}

TEST(RefreshDashboardIfDue, DueAtOnceThenNotWithinThreeSecondsOfASuccess) {
  AppFixture f;
  App app = f.make();
  // Unpaired: the refresh sends nothing and records no success, so it is
  // due on every call; a success is what holds it back.
  app.dashboard.agents.push_back({});
  refresh_dashboard_if_due(app);
  EXPECT_EQ(app.dashboard, Dashboard{});

  // The pushed agent is a marker: an unpaired refresh empties the dashboard, so the marker is
  // still there when no refresh ran. At 2999 ms it remains, at 3000 ms it is gone.
  app.last_refresh = f.clock.now();
  app.dashboard.agents.push_back({});
  f.clock.advance(std::chrono::milliseconds(2999));
  refresh_dashboard_if_due(app);
  EXPECT_EQ(app.dashboard.agents.size(), 1u);
  f.clock.advance(std::chrono::milliseconds(1));
  refresh_dashboard_if_due(app);
  EXPECT_EQ(app.dashboard, Dashboard{});
}

TEST(StatusLine, SettersReplaceTextAndFlag) {
  AppFixture f;
  App app = f.make();
  app.set_status_error("bad");
  EXPECT_EQ(app.status, "bad");
  EXPECT_TRUE(app.status_is_error);
  app.set_status("fine");
  EXPECT_EQ(app.status, "fine");
  EXPECT_FALSE(app.status_is_error);
}

// An App whose pairing popup shows `code`, the one thing a copy is for.
App showing_code(AppFixture& f, std::string code) {
  App app = f.make();
  records::CreatedPairing pairing;
  pairing.code = std::move(code);
  app.mode = app_mode::Pairing{std::move(pairing), f.clock.now()};
  return app;
}

TEST(CopyToClipboard, FallsBackToTheTerminalsOwnRequest) {
  AppFixture f;
  App app = showing_code(f, "ABCD-1234");
  auto copy = [&](const char* text) {
    EXPECT_TRUE(begin_clipboard_copy(app, text));
    // The copy runs on the io context; settling waits for its end and puts the outcome in the app.
    f.run_void(settle_clipboard_copy(app));
  };
  copy("ABCD-1234");
  // An OSC 52 sequence, by which a terminal sets the clipboard itself; QUJDRC0xMjM0 is the base64
  // of ABCD-1234.
  EXPECT_EQ(app.terminal_output, "\x1b]52;c;QUJDRC0xMjM0\x07");
  EXPECT_EQ(app.status, kCopyFailed);
  EXPECT_TRUE(app.status_is_error);

  // A command that takes the text: nothing for the terminal.
  auto bin = f.dir / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "xclip") << "#!/bin/sh\ncat > '" << (f.dir / "copied").string() << "'\n";
  ::chmod((bin / "xclip").c_str(), 0755);
  // Emptied so that the earlier request cannot be taken for a new one.
  app.terminal_output.clear();
  app.env.clipboard = {std::nullopt, ":0", bin.string()};
  copy("ABCD-1234");
  EXPECT_EQ(app.terminal_output, "");
  EXPECT_EQ(app.status, "copied ABCD-1234");
  EXPECT_FALSE(app.status_is_error);
  std::ifstream in(f.dir / "copied");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ABCD-1234");
}

// A command that never ends holds nothing: the copy is under way, a second
// one is refused meanwhile, and past the limit the command is killed and
// the copy counts as failed.
TEST(CopyToClipboard, AHangingCommandIsGivenUpAtItsLimit) {
  AppFixture f;
  App app = showing_code(f, "ABCD-1234");
  const auto pid_file = f.hang_clipboard(app);
  auto spin = [&] {
    f.io.restart();
    f.io.run_for(std::chrono::milliseconds(10));
  };
  ASSERT_TRUE(begin_clipboard_copy(app, "ABCD-1234"));
  EXPECT_FALSE(begin_clipboard_copy(app, "other"));
  // Waits until the time limit is sleeping on the manual clock and the script has written its pid.
  // Time advanced before the sleep began would not count towards it, and an empty pid file would
  // give no pid to check.
  for (int i = 0; i < 1000 && (f.clock.sleepers() == 0 || !std::filesystem::exists(pid_file) ||
                               std::filesystem::file_size(pid_file) == 0);
       ++i)
    spin();
  // With the command still running this finds nothing to complete and leaves the status unset.
  f.run_void(complete_clipboard_copy(app));
  EXPECT_TRUE(clipboard_copy_pending(app));
  EXPECT_EQ(app.status, std::nullopt);
  f.clock.advance(platform::kClipboardCommandLimit);
  f.run_void(settle_clipboard_copy(app));
  EXPECT_FALSE(clipboard_copy_pending(app));
  EXPECT_EQ(app.status, kCopyFailed);
  // The text falls back to the terminal's own request, as in the case where no command could take
  // it.
  EXPECT_EQ(app.terminal_output, platform::osc52_sequence("ABCD-1234"));
  const pid_t pid = test_support::read_pid_file(pid_file);
  ASSERT_GT(pid, 0);
  // Gone, or a zombie left to be reaped.
  for (int i = 0; i < 500 && test_support::process_alive(pid); ++i) spin();
  EXPECT_FALSE(test_support::process_alive(pid)) << "the command outlived its limit";
}

}  // namespace
}  // namespace tessild::tui::app_test
