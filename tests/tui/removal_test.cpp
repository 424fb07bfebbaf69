/*
 * Presses d and then y in a panel whose fake service answers the DELETE in a chosen way, then
 * checks what is left of the pairing. handle_event starts the request and settle_service_request
 * brings in its answer, so a test reads status, log, files and App state only after both.
 * Credentials, dashboard and webhook file go once the service counts the harness as removed and
 * the configuration file can be written. After a refusal or a timeout the machine must still be
 * paired and serving.
 */
#include "tui/removal.hpp"

#include <unistd.h>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "config/instance_lock.hpp"
#include "support/log_capture.hpp"
#include "support/zip_archive.hpp"
#include "tui/app_support.hpp"
#include "tui/event_loop.hpp"
#include "tui/key_dispatch.hpp"
#include "tui/loop_support.hpp"
#include "tui/panel_support.hpp"
#include "tui/service_request.hpp"

namespace tessild::tui::removal_test {
namespace {

using app_testing::AppFixture;
using namespace panel_testing;
namespace fs = std::filesystem;
using namespace std::string_literals;

// Only the last extension goes: a.b.toml keeps a.b and becomes a.b.webhook-state.json. A name with
// no extension just gains the new ending.
TEST(WebhookStatePath, ReplacesTheExtension) {
  EXPECT_EQ(webhook_state_path("/conf/agent.toml"), fs::path("/conf/agent.webhook-state.json"));
  EXPECT_EQ(webhook_state_path("/conf/tessild"), fs::path("/conf/tessild.webhook-state.json"));
  EXPECT_EQ(webhook_state_path("/conf/a.b.toml"), fs::path("/conf/a.b.webhook-state.json"));
}

struct RemovalTest : ::testing::Test {
  AppFixture f;
  fs::path webhook = f.dir / "tessild.webhook-state.json";

  App make(const test_support::FakeService& service) {
    write_service_config(f, service, true);
    auto made = f.make(f.env());
    if (!made) throw std::runtime_error(made.error().render_plain());
    App app = std::move(*made);
    f.run(restart_app_serving(app));
    // Fills the dashboard, so that a later comparison with an empty Dashboard proves it was reset.
    app.dashboard.harness.emplace();
    return app;
  }
  // A key, then the answer of the request it sent, if any.
  void key(App& app, const term::KeyEvent& k) {
    f.run_void(handle_event(app, k));
    // handle_event returns while the request is still under way, so without this wait the checks
    // would see the state before the answer.
    f.run_void(settle_service_request(app));
  }
  // A failed ASSERT here leaves only this helper, not the test that called it. The mode is Idle
  // after y whatever the service answers, so tests read the outcome from status.
  void d_then_y(App& app) {
    key(app, press(U'd'));
    ASSERT_TRUE(std::holds_alternative<app_mode::ConfirmRemove>(app.mode));
    key(app, press(U'y'));
    EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
  }
};

TEST_F(RemovalTest, AServiceThatNoLongerKnowsTheHarnessCountsAsRemoved) {
  // 404 and 401 are taken to mean that the service no longer knows the harness, so they clear
  // local data just as 204 does. Each status runs with and without the webhook file, since a
  // missing file must not turn the removal into an error.
  for (int status : {204, 404, 401}) {
    for (bool with_webhook : {true, false}) {
      auto service = fake_service(Json::array({rule("DELETE", "/s/harnesses/me", status, "x")}));
      App app = make(service);
      ASSERT_TRUE(app.daemon());
      if (with_webhook) std::ofstream(webhook) << "{}";
      d_then_y(app);
      EXPECT_EQ(app.status, "harness removed - press p to pair again") << status;
      EXPECT_FALSE(app.status_is_error);
      EXPECT_FALSE(app.credentials());
      EXPECT_FALSE(app.daemon());
      EXPECT_FALSE(app.config().credentials);
      EXPECT_EQ(app.dashboard, Dashboard{});
      EXPECT_FALSE(fs::exists(webhook));
      const std::string file = read_text(f.config_path);
      // The credentials table is cut out of the existing file, so the user's own comment at the
      // top has to survive.
      EXPECT_EQ(file.find("[credentials]"), std::string::npos) << file;
      EXPECT_TRUE(file.starts_with("# my settings\n"));
      auto deletes = requests_to(service, "/s/harnesses/me");
      ASSERT_EQ(deletes.size(), 1u);
      EXPECT_EQ(deletes[0]["method"], "DELETE");
      EXPECT_EQ(deletes[0]["body"], "");
      // The path says only "me" and the body is empty, so the token header has to tell the service
      // which harness is meant.
      bool has_token = false;
      for (const auto& h : deletes[0]["headers"])
        if (h[0] == "x-tessil-harness-token" && h[1] == service_token()) has_token = true;
      EXPECT_TRUE(has_token);
      // Now unpaired: d does nothing, p pairs again.
      key(app, press(U'd'));
      EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
    }
  }
}

TEST_F(RemovalTest, PPairsAgainAfterARemoval) {
  auto service = fake_service(Json::array(
      {rule("DELETE", "/s/harnesses/me", 204),
       rule(
           "POST", "/s/harness-pairings", 200,
           R"({"pairing_id":"7d9c1b2a-3e4f-4a5b-8c6d-9e0f1a2b3c4d","code":"C","device_secret":"d","expires_at":"2027-01-15T08:10:00Z","poll_interval_seconds":1})")}));
  // The same App goes through both steps, so a removal has to leave it ready to pair without a
  // restart.
  App app = make(service);
  app.env.opener = recording_opener(f);
  d_then_y(app);
  key(app, press(U'p'));
  EXPECT_TRUE(std::holds_alternative<app_mode::Pairing>(app.mode));
}

TEST_F(RemovalTest, ARefusalKeepsTheMachinePairedAndServing) {
  // Unlike 404, a 500 does not show that the harness is gone, so credentials, daemon, dashboard
  // and webhook file all have to stay.
  auto service = fake_service(Json::array({rule("DELETE", "/s/harnesses/me", 500, "try later")}));
  App app = make(service);
  std::ofstream(webhook) << "{}";
  test_support::ScopedCapture capture;
  d_then_y(app);
  // The Logs tab has it too, at WARN.
  const std::string refused =
      "the service refused to remove the harness (500 Internal Server Error): try later";
  auto warnings = capture.find(log::Level::Warn, "tessild::tui::app", refused);
  ASSERT_EQ(warnings.size(), 1u);
  ASSERT_TRUE(warnings[0].field("error"));
  EXPECT_TRUE(warnings[0].field("error")->starts_with(refused)) << *warnings[0].field("error");
  EXPECT_EQ(app.status, refused);
  EXPECT_TRUE(app.status_is_error);
  EXPECT_TRUE(app.credentials());
  ASSERT_TRUE(app.daemon());
  EXPECT_TRUE(app.daemon()->is_running());
  EXPECT_TRUE(app.dashboard.harness);
  EXPECT_NE(read_text(f.config_path).find("[credentials]"), std::string::npos);
  EXPECT_TRUE(fs::exists(webhook));
}

// The service's text reaches the status line and the log as one escaped
// line, cut to the client's excerpt.
TEST_F(RemovalTest, ARefusalShowsItsBodyEscapedAndCut) {
  // The s suffix keeps the NUL inside the string; a plain literal converted to std::string would
  // end there and lose the z.
  const std::string body = "a\nforged\rb\x1b[31mred\0z"s + std::string(200000, 'x');
  auto service = fake_service(Json::array({{{"method", "DELETE"},
                                            {"path", "/s/harnesses/me"},
                                            {"status", 500},
                                            {"body_b64", test_support::base64(body)}}}));
  App app = make(service);
  test_support::ScopedCapture capture;
  d_then_y(app);
  ASSERT_TRUE(app.status);
  const std::string head =
      "the service refused to remove the harness (500 Internal Server Error): "
      "a\\nforged\\rb\\u{1b}[31mred\\u{0}z";
  // The excerpt limit counts characters before escaping. The text up to and including z is 20
  // characters raw and 31 escaped, but takes only 20 from the limit, which leaves kExcerptChars -
  // 20 for the run of x.
  const std::size_t shown_x = http::Response::kExcerptChars - 20;
  const std::string shown = head + std::string(shown_x, 'x') + "…";
  EXPECT_EQ(*app.status, shown);
  auto warnings = capture.find(log::Level::Warn, "tessild::tui::app", shown);
  ASSERT_EQ(warnings.size(), 1u);
  ASSERT_TRUE(warnings[0].field("error"));
  EXPECT_TRUE(warnings[0].field("error")->starts_with(*app.status)) << *warnings[0].field("error");
}

TEST_F(RemovalTest, CredentialsThatCannotBeClearedStayInMemoryWithTheCoreStopped) {
  auto service = fake_service(Json::array({rule("DELETE", "/s/harnesses/me", 204)}));
  App app = make(service);
  // Changed after make() so that start-up works and the save fails only once the service has
  // answered 204. The harness is then gone at the service, so the daemon stops, while credentials
  // and dashboard stay as they were.
  app.form.path = f.dir / "absent" / "tessild.toml";
  d_then_y(app);
  EXPECT_EQ(app.status,
            "harness removed, but credentials could not be cleared: failed to write "
            "config at " +
                app.form.path.string() + ": No such file or directory");
  EXPECT_TRUE(app.status_is_error);
  EXPECT_TRUE(app.credentials());
  EXPECT_FALSE(app.daemon());
  EXPECT_TRUE(app.dashboard.harness);
}

// Nothing is asked of the service while the file could not be cleared
// after it: the lock taken by another holder, or a directory that refuses
// the file (root writes there all the same, so not as root).
TEST_F(RemovalTest, NoRemovalIsSentWhileTheFileCouldNotBeCleared) {
  auto service = fake_service(Json::array({rule("DELETE", "/s/harnesses/me", 204)}));
  App app = make(service);
  UnsavableFile unsavable(f, app, "the harness was not removed");
  // The service would answer 204, so only a check made before sending can prevent the removal.
  // Each case reuses the same App, which must therefore come out of the one before still paired.
  unsavable.each([&](const UnsavableFile::Case& c) {
    d_then_y(app);
    EXPECT_EQ(app.status, c.status);
    EXPECT_TRUE(app.status_is_error);
    EXPECT_TRUE(app.credentials());
    EXPECT_TRUE(app.daemon());
    EXPECT_TRUE(requests_to(service, "/s/harnesses/me").empty());
  });
}

// A removal the service takes and never answers holds nothing: the panel
// is Idle at once with the request shown under way, d does nothing more,
// and after the limit the machine is still paired and serving.
TEST_F(RemovalTest, ARemovalThatNeverAnswersIsUnderWayThenGivenUpStillPaired) {
  test_support::ScopedCapture capture;
  auto service = fake_service(
      Json::array({{{"method", "DELETE"}, {"path", "/s/harnesses/me"}, {"action", "hang"}}}));
  write_service_config(f, service, true);
  auto env = f.env();
  // The client needs the manual clock before the App is built, so make() cannot be used here. With
  // that clock the limit passes without a real wait.
  env.dashboard_options = http::ClientOptions{.clock = f.clock};
  auto made = f.make(std::move(env));
  ASSERT_TRUE(made);
  App app = std::move(*made);
  f.run(restart_app_serving(app));
  const auto began = f.clock.now();
  // Sent without key(), which would wait for the answer and hide the pending state.
  f.run_void(handle_event(app, press(U'd')));
  f.run_void(handle_event(app, press(U'y')));
  EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
  EXPECT_TRUE(service_request_pending(app));
  EXPECT_EQ(app.status, "asking the service to remove this harness...");
  f.run_void(handle_event(app, press(U'd')));
  EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode));
  run_manual(f, settle_service_request(app));
  EXPECT_EQ(f.clock.now() - began, kServiceRequestLimit);
  EXPECT_EQ(app.status, "the service did not answer the removal within 30 s");
  EXPECT_TRUE(app.status_is_error);
  EXPECT_TRUE(app.credentials());
  ASSERT_TRUE(app.daemon());
  EXPECT_TRUE(app.daemon()->is_running());
  EXPECT_EQ(capture
                .find(log::Level::Warn, "tessild::tui::app",
                      "the service did not answer the removal within 30 s")
                .size(),
            1u);
}

TEST_F(RemovalTest, ADirectoryInPlaceOfTheWebhookFileStays) {
  auto service = fake_service(Json::array({rule("DELETE", "/s/harnesses/me", 204)}));
  App app = make(service);
  // The directory is empty, so a bare std::filesystem::remove would delete it. It has to stay, and
  // finding it must not turn the removal into an error.
  fs::create_directories(webhook);
  d_then_y(app);
  EXPECT_EQ(app.status, "harness removed - press p to pair again");
  EXPECT_TRUE(fs::is_directory(webhook));
}

}  // namespace
}  // namespace tessild::tui::removal_test
