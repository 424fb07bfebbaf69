// What a key asks the service, as the effect an update returns, and the
// rule that orders the keys: while a request is under way they wait, in
// order, and act on what its answer leaves.
#include <gtest/gtest.h>

#include "base/async/task.hpp"
#include "tui/app_support.hpp"
#include "tui/effect.hpp"
#include "tui/event_loop.hpp"
#include "tui/loop_support.hpp"
#include "tui/pairing.hpp"
#include "tui/panel_support.hpp"
#include "tui/text_input.hpp"
#include "tui/update.hpp"

namespace tessild::tui::key_order_test {
namespace {

using app_testing::AppFixture;
using app_testing::ConfigText;
using namespace panel_testing;
using namespace std::chrono_literals;

// The effects of one update, as a list to look into.
std::vector<Effect> listed(Effects effects) {
  std::vector<Effect> out;
  for (auto& e : effects) out.push_back(std::move(e));
  return out;
}

// The one request the effects send, if they send one.
std::optional<ServiceRequest> sent(Effects effects) {
  std::optional<ServiceRequest> request;
  for (auto& e : listed(std::move(effects))) {
    if (auto* send = std::get_if<effect::SendRequest>(&e)) {
      EXPECT_FALSE(request) << "two requests";
      request = send->request;
    }
  }
  return request;
}

struct KeyOrder : ::testing::Test {
  AppFixture f{ConfigText{.storage_url = "https://storage.example/", .token = service_token()}};
  App app = f.make();

  // A request of `kind` under way that answers only when the test says.
  void request_under_way(ServiceRequestKind kind) {
    auto body = [this, kind]() -> boost::asio::awaitable<ServiceAnswer> {
      co_await f.clock.sleep_for(std::chrono::hours(1));
      co_return failed_answer(kind, Report("cut"));
    };
    app.request_started(RequestUnderWay{kind, async::spawn(f.io.get_executor(), body)});
  }
};

TEST_F(KeyOrder, PStartsAPairingOnTheStorageAddress) {
  auto request = sent(handle_key(app, press(U'p')));
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, ServiceRequest(service_request::PairingStart{"https://storage.example"}));
}

TEST_F(KeyOrder, YInTheRemovalPromptRemovesWithTheHarnessToken) {
  (void)handle_key(app, press(U'd'));
  ASSERT_TRUE(std::holds_alternative<app_mode::ConfirmRemove>(app.mode));
  auto request = sent(handle_key(app, press(U'y')));
  ASSERT_TRUE(request);
  EXPECT_EQ(*request,
            ServiceRequest(service_request::Removal{"https://storage.example", service_token()}));
}

TEST_F(KeyOrder, ADuePollClaimsWithThePairingsSecret) {
  records::CreatedPairing pairing;
  pairing.pairing_id = *json::Uuid::parse("7d9c1b2a-3e4f-4a5b-8c6d-9e0f1a2b3c4d");
  pairing.code = "K7";
  pairing.device_secret = "ds";
  pairing.expires_at = json::Timestamp::from_unix(1'900'000'000);
  pairing.poll_interval_seconds = 1;
  app.mode = app_mode::Pairing{pairing, f.clock.now()};
  EXPECT_FALSE(sent(pairing_poll_step(app)));
  f.clock.advance(1s);
  auto request = sent(pairing_poll_step(app));
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, ServiceRequest(service_request::PairingPoll{"https://storage.example",
                                                                  pairing.pairing_id, "ds"}));
}

// Any key closes the removal prompt; y removes whatever modifiers come
// with it.
TEST_F(KeyOrder, TheRemovalPromptTakesEveryKey) {
  struct Case {
    const char* name;
    term::KeyEvent key;
    bool removes;
  };
  auto with = [](term::KeyEvent k, bool shift, bool ctrl, bool alt) {
    k.shift = shift;
    k.ctrl = ctrl;
    k.alt = alt;
    return k;
  };
  const Case cases[] = {
      {"y", press(U'y'), true},
      {"Y", with(press(U'Y'), true, false, false), true},
      {"Alt+y", alt(U'y'), true},
      {"Ctrl+y", ctrl(U'y'), true},
      {"Ctrl+Alt+Y", with(press(U'Y'), true, true, true), true},
      {"n", press(U'n'), false},
      {"Alt+n", alt(U'n'), false},
      {"Shift+Up", with(press(term::Key::Up), true, false, false), false},
      {"Ctrl+Left", with(press(term::Key::Left), false, true, false), false},
      {"Esc", press(term::Key::Esc), false},
  };
  for (const auto& c : cases) {
    app.mode = app_mode::ConfirmRemove{};
    auto request = sent(handle_key(app, c.key));
    EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app.mode)) << c.name;
    EXPECT_EQ(request.has_value(), c.removes) << c.name;
  }
}

// While a request is under way every key waits, and q, Esc and Ctrl+C say
// what they wait for; a dashboard refresh or a copy holds none.
TEST_F(KeyOrder, KeysWaitWhileARequestIsUnderWay) {
  struct Case {
    std::optional<ServiceRequestKind> under_way;
    term::KeyEvent key;
    bool waits;
    std::optional<std::string> status;
  };
  const std::string start = "finishing the pairing start with the service...";
  const std::string claim = "finishing the claim with the service...";
  const std::string removal = "finishing the removal with the service...";
  using K = ServiceRequestKind;
  const Case cases[] = {
      {std::nullopt, press(U'2'), false, std::nullopt},
      {K::PairingStart, press(U'2'), true, std::nullopt},
      {K::PairingStart, press(term::Key::Esc), true, start},
      {K::PairingPoll, press(U'q'), true, claim},
      {K::PairingPoll, press(term::Key::Esc), true, claim},
      {K::Removal, press(U'q'), true, removal},
      {K::Removal, ctrl(U'c'), true, removal + " Ctrl+C again quits at once"},
      {K::Removal, press(U'd'), true, std::nullopt},
  };
  for (const auto& c : cases) {
    App a = f.make();
    std::swap(app, a);
    if (c.under_way) request_under_way(*c.under_way);
    app.status.reset();
    std::vector<term::Event> waiting;
    if (app.keys_wait()) {
      events_wait(app, waiting, {c.key});
    } else {
      waiting.push_back(c.key);
    }
    f.run_void(handle_events(app, waiting));
    const bool waited = waiting.size() == 1;
    EXPECT_EQ(waited, c.waits) << static_cast<int>(c.under_way.value_or(K::PairingStart));
    EXPECT_EQ(app.status, c.status);
    EXPECT_FALSE(app.should_quit);
    EXPECT_EQ(app.tab, c.waits ? Tab::Overview : Tab::Sessions);
  }
}

// Enter in a settings field saves and starts the core's restart; the keys
// after it in the batch wait for the restart and act on what it leaves.
TEST(KeyOrderRestart, KeysAfterASaveWaitForTheCoresRestart) {
  auto service = test_support::FakeService(test_support::FAKE_SERVICE_PROGRAM);
  AppFixture f;
  write_service_config(f, service, true);
  App app = f.make();
  app.tab = Tab::Config;
  std::filesystem::create_directories(f.dir / "other");
  app.mode = app_mode::EditField{new_text_input((f.dir / "other").string()), 1};
  std::vector<term::Event> waiting{press(term::Key::Enter), press(U'4')};
  f.run_void(handle_events(app, waiting));
  EXPECT_TRUE(app.serving_restart_pending());
  EXPECT_EQ(app.status, "restarting the serving core...");
  EXPECT_EQ(app.tab, Tab::Config);
  ASSERT_EQ(waiting.size(), 1u);
  f.run_void(app.until_restart_ended());
  f.run_void(complete_serving_restart(app, waiting));
  EXPECT_EQ(app.status, "saved and applied");
  EXPECT_EQ(app.tab, Tab::Logs);
  EXPECT_TRUE(waiting.empty());
  ASSERT_TRUE(app.daemon());
  EXPECT_EQ(app.config().workspace.path, f.dir / "other");
  auto held = std::move(app.serving.daemon);
  f.run_void(daemon::stop_daemon(std::move(*held)));
}

// Keys that waited for the pairing start act before its page opens: one
// that closes the popup or quits means the page is never sent; c copies
// the code it did not know yet.
TEST_F(KeyOrder, AKeyThatWaitedForTheStartClosesThePopupBeforeItsPageOpens) {
  struct Case {
    const char* name;
    std::vector<term::Event> keys;
    bool popup;  // open afterwards, or the panel quits with no frame more
    bool quits;
  };
  // The last opens its page, so that once its page has come every page
  // sent before it has come too.
  const Case cases[] = {
      {"none", {}, true, false},
      {"Esc", {press(term::Key::Esc)}, false, false},
      {"2 then Esc", {press(U'2'), press(term::Key::Esc)}, false, false},
      {"q", {press(U'q')}, false, true},
      {"Ctrl+C", {ctrl(U'c')}, false, true},
      {"c", {press(U'c')}, true, false},
  };
  std::vector<std::string> pages;
  auto env = f.env();
  env.opener = recording_opener(f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App a = f.make(env).value();
    std::swap(app, a);
    const std::string code = c.name;
    if (c.popup) pages.push_back("https://web.example/settings/harness?pair=" + code);
    auto body = [code]() -> boost::asio::awaitable<ServiceAnswer> {
      records::CreatedPairing created;
      created.code = code;
      created.expires_at = json::Timestamp::from_unix(1'900'000'000);
      co_return Result<records::CreatedPairing>(created);
    };
    app.request_started(
        RequestUnderWay{ServiceRequestKind::PairingStart, async::spawn(f.io.get_executor(), body)});
    std::vector<term::Event> waiting;
    events_wait(app, waiting, c.keys);
    f.run_void(app.until_request_ended());
    std::optional<update::UpdateChecker> checker;
    f.run_void(handle_tick(app, checker, waiting));
    EXPECT_TRUE(waiting.empty());
    EXPECT_EQ(app.should_quit, c.quits);
    EXPECT_TRUE(c.quits || std::holds_alternative<app_mode::Pairing>(app.mode) == c.popup);
    EXPECT_FALSE(app.browser_action);
  }
  EXPECT_EQ(opened(f, pages.size()), pages);
}

// In the pairing popup q does nothing, before or after the claim's
// answer, so it does not say that it waits.
TEST_F(KeyOrder, QInThePairingPopupSaysNothingWhileAClaimIsUnderWay) {
  records::CreatedPairing pairing;
  pairing.code = "K7";
  app.mode = app_mode::Pairing{pairing, f.clock.now()};
  request_under_way(ServiceRequestKind::PairingPoll);
  app.status.reset();
  std::vector<term::Event> waiting;
  events_wait(app, waiting, {press(U'q')});
  EXPECT_FALSE(app.status);
  events_wait(app, waiting, {press(term::Key::Esc)});
  EXPECT_EQ(app.status, "finishing the claim with the service...");
}

// The second Ctrl+C quits at once, noting the request it cut off.
TEST_F(KeyOrder, ASecondCtrlCQuitsAtOnce) {
  request_under_way(ServiceRequestKind::Removal);
  std::vector<term::Event> waiting;
  events_wait(app, waiting, {ctrl(U'c')});
  EXPECT_FALSE(app.should_quit);
  events_wait(app, waiting, {ctrl(U'c')});
  EXPECT_TRUE(app.should_quit);
  EXPECT_EQ(app.quit_during_request(), ServiceRequestKind::Removal);
}

// Keys typed in one read ("yq" after d): y sends the removal, and the q
// behind it waits for the answer, then quits.
TEST_F(KeyOrder, TheRestOfATypedTextWaitsForTheRequestItsKeySent) {
  auto service = fake_service(Json::array({rule("DELETE", "/s/harnesses/me", 204)}));
  write_service_config(f, service, true);
  app = f.make();
  std::vector<term::Event> waiting{press(U'd'), term::Typed{"y2q"}};
  f.run_void(handle_events(app, waiting));
  ASSERT_TRUE(app.service_request_pending());
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0], term::Event(term::Typed{"2q"}));
  EXPECT_EQ(app.status, "finishing the removal with the service...");
  EXPECT_FALSE(app.should_quit);
  f.run_void(app.until_request_ended());
  std::optional<update::UpdateChecker> checker;
  f.run_void(handle_tick(app, checker, waiting));
  EXPECT_FALSE(app.credentials());
  EXPECT_EQ(app.tab, Tab::Sessions);
  EXPECT_TRUE(app.should_quit);
  EXPECT_TRUE(waiting.empty());
}

}  // namespace
}  // namespace tessild::tui::key_order_test
