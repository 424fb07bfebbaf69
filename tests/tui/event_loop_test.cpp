#include "tui/event_loop.hpp"
#include "tui/loop_support.hpp"

#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "base/async/task.hpp"
#include "config/instance_lock.hpp"
#include "config/load.hpp"
#include "tui/app_support.hpp"
#include "tui/dashboard.hpp"
#include "tui/panel_support.hpp"
#include "tui/term/input.hpp"
#include "tui/unfinished.hpp"
#include "tui/update.hpp"

namespace tessild::tui::event_loop_test {
namespace {

using app_testing::AppFixture;
using namespace panel_testing;
using namespace std::chrono_literals;
using Clock = async::Clock;

// A screen that records each frame: when it was drawn, the App's tick then
// and how many bytes it wrote; a hook runs before each frame is drawn.
class RecordingScreen final : public term::Screen {
 public:
  struct Drawn {
    Clock::time_point at;
    std::uint64_t tick = 0;
    std::size_t bytes = 0;
  };

  RecordingScreen(Clock& clock, const App& app)
      : Screen(term::ColorMode::TrueColor), clock_(clock), app_(app) {}

  Result<term::Size> size() override {
    if (fail) return tessild::fail("the terminal went away");
    frames.push_back({clock_.now(), app_.tick, 0});
    if (on_frame) on_frame();
    return term::Size{80, 24};
  }

  std::vector<Drawn> frames;
  std::function<void()> on_frame;
  bool fail = false;

 protected:
  Status write(std::string_view bytes) override {
    if (!frames.empty()) frames.back().bytes += bytes.size();
    return {};
  }

 private:
  Clock& clock_;
  const App& app_;
};

struct LoopTest : ::testing::Test {
  AppFixture f;
  std::optional<App> app;
  std::optional<async::Sender<term::Event>> keys;
  std::optional<async::Receiver<term::Event>> events;
  std::optional<RecordingScreen> screen;
  LoopOptions options{.clock = f.clock,
                      .start_update_checker = [](bool) -> std::optional<update::UpdateChecker> {
                        return std::nullopt;
                      }};

  void make(AppEnv env) {
    auto made = f.make(std::move(env));
    if (!made) throw std::runtime_error(made.error().render_plain());
    app.emplace(std::move(*made));
    auto [tx, rx] = async::make_queue<term::Event>();
    keys.emplace(std::move(tx));
    events.emplace(std::move(rx));
    screen.emplace(f.clock, *app);
  }
  void make() { make(f.env()); }
  void make_on(const test_support::FakeService& service, bool paired) {
    write_service_config(f, service, paired);
    make();
  }

  void send(term::Event e) { ASSERT_TRUE(keys->send(std::move(e))); }
  // The frames from the hook on: stop once `done` holds at a frame.
  void quit_when(std::function<bool()> done) {
    screen->on_frame = [this, done = std::move(done)] {
      if (done()) {
        send(press(U'q'));
        screen->on_frame = nullptr;
      }
    };
  }

  // Unpaired; the App's requests time out on the test's clock.
  void make_unpaired_on_test_clock(const test_support::FakeService& service) {
    write_service_config(f, service, false);
    auto env = f.env();
    env.dashboard_options = http::ClientOptions{.clock = f.clock};
    make(std::move(env));
  }

  // A request of `kind` under way that fails after `takes` (an hour unless
  // said): keys wait with no service behind them.
  void request_under_way(ServiceRequestKind kind, Clock::duration takes = std::chrono::hours(1)) {
    auto body = [this, kind, takes]() -> boost::asio::awaitable<ServiceAnswer> {
      co_await f.clock.sleep_for(takes);
      co_return failed_answer(kind, Report("cut"));
    };
    app->request_started(RequestUnderWay{kind, async::spawn(f.io.get_executor(), body)});
  }

  // A restart of the core after a save whose old core takes `stop_takes`
  // to stop; the new core is a test one. Paired by the credentials given
  // here, so that nothing starts before it; no refresh is due meanwhile.
  void restart_under_way(Clock::duration stop_takes) {
    app->serving.credentials =
        config::HarnessCredentials{*json::Uuid::parse(app_testing::kHarnessId), service_token()};
    app->refresh_held_until = f.clock.now() + std::chrono::hours(2);
    app->serving_restarted(app_testing::test_daemon(f.io, true).handle);
    auto next = std::make_shared<daemon::ServingState>(app->serving_restarting());
    auto body = [this, next, stop_takes]() -> boost::asio::awaitable<bool> {
      co_await f.clock.sleep_for(stop_takes);
      if (auto old = std::exchange(next->daemon, std::nullopt))
        co_await daemon::stop_daemon(std::move(*old));
      if (!next->credentials) co_return false;
      next->daemon = app_testing::test_daemon(f.io, true).handle;
      co_return true;
    };
    app->restart_started(RestartUnderWay{next, async::spawn(f.io.get_executor(), body)});
  }

  // Each step runs on the first frame at or after its time from now, in
  // order; `steps_done` counts those that ran.
  struct TimedStep {
    Clock::duration at;
    std::function<void()> act;
  };
  std::size_t steps_done = 0;
  void on_frames_at(std::vector<TimedStep> steps) {
    steps_done = 0;
    screen->on_frame = [this, start = f.clock.now(), steps = std::move(steps)] {
      if (steps_done < steps.size() && f.clock.now() - start >= steps[steps_done].at)
        steps[steps_done++].act();
    };
  }

  Status run(bool pair_now = false) {
    Status out;
    run_manual(f, [&]() -> boost::asio::awaitable<void> {
      out = co_await run_app_loop(*screen, *app, *events, pair_now, options);
    }());
    return out;
  }
  Clock::duration since_start(const RecordingScreen::Drawn& d) const {
    return d.at - screen->frames.front().at;
  }
};

// The dashboard refresh and the pairing start run while the loop turns:
// the first frame shows both under way, and each answer lands on a tick
// after it came.
TEST_F(LoopTest, TheFirstFrameComesAfterServingWithTheRefreshAndThePairingStartUnderWay) {
  auto service = fake_service(Json::array(
      {rule("GET", "/s/harnesses/me", 200, harness_json()),
       rule(
           "POST", "/s/harness-pairings", 200,
           R"({"pairing_id":"7d9c1b2a-3e4f-4a5b-8c6d-9e0f1a2b3c4d","code":"C","device_secret":"d","expires_at":"2027-01-15T08:10:00Z","poll_interval_seconds":100})")}));
  write_service_config(f, service, true);
  // The request's limit in real time, as its answer comes in real time; the
  // ticks stay on the test's clock.
  auto env = f.env();
  env.clock = async::real_clock();
  make(std::move(env));
  options.clock = f.clock;
  app->env.opener = recording_opener(f);
  bool checked = false;
  screen->on_frame = [&] {
    if (app->status_is_error) {
      ADD_FAILURE() << *app->status;
      send(ctrl(U'c'));
      screen->on_frame = nullptr;
      return;
    }
    if (!checked) {
      checked = true;
      EXPECT_TRUE(app->daemon());
      EXPECT_TRUE(dashboard_refresh_pending(*app));
      EXPECT_FALSE(app->dashboard.harness);
      EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app->mode));
      EXPECT_EQ(app->status, "asking the service for a pairing code...");
      return;
    }
    if (!std::holds_alternative<app_mode::Pairing>(app->mode) || !app->dashboard.harness) return;
    EXPECT_EQ(app->status, "sent the approval page to your browser");
    send(ctrl(U'c'));
    screen->on_frame = nullptr;
  };
  ASSERT_TRUE(run(true));
  EXPECT_TRUE(checked);
  EXPECT_TRUE(std::holds_alternative<app_mode::Pairing>(app->mode));
  // Quitting stops the core before the loop returns.
  EXPECT_FALSE(app->daemon());
}

TEST_F(LoopTest, AHeldTurnIsFollowedByItsMissedTicksThenTheSchedule) {
  bool hold = false;
  auto env = f.env();
  env.load_config = [&](const std::filesystem::path& path) {
    if (hold) f.clock.advance(1s);
    return config::load_config(path);
  };
  make(std::move(env));
  // p reloads the configuration, which here takes a second; the start
  // itself fails at once on the unreachable storage address.
  app->serving.config.tessil.storage_url = "http://127.0.0.1:1";
  screen->on_frame = [&] {
    if (screen->frames.size() == 2) {
      hold = true;
      send(press(U'p'));
    }
    // Twice: the first waits for the pairing start.
    if (since_start(screen->frames.back()) >= 2s) send(ctrl(U'c'));
  };
  ASSERT_TRUE(run());
  const auto& frames = screen->frames;
  // Frame 3 follows the held turn; then 8 ticks back to back at that time.
  ASSERT_GT(frames.size(), 14u);
  const auto held = frames[2].at;
  EXPECT_EQ(held - frames[1].at, 1s);
  std::size_t at_held = 0;
  for (const auto& d : frames) at_held += d.at == held;
  EXPECT_EQ(at_held, 9u);
  EXPECT_EQ(frames[11].at - frames[1].at, 1080ms);
  EXPECT_EQ(frames[12].at - frames[11].at, 120ms);
}

TEST_F(LoopTest, ATickAndAKeyReadyTogetherAreBothHandledWithinTwoTurns) {
  make();
  bool sent = false;
  screen->on_frame = [&] {
    const auto& frames = screen->frames;
    if (!sent) {
      sent = true;
      send(press(U'2'));  // the first tick is due at once as well
      return;
    }
    if (frames.size() == 3) {
      EXPECT_EQ(app->tab, Tab::Sessions);
      EXPECT_EQ(app->tick, 1u);
      send(press(U'q'));
    }
  };
  ASSERT_TRUE(run());
  EXPECT_EQ(screen->frames[1].at, screen->frames[0].at);
}

TEST_F(LoopTest, TheEndOfTheInputEndsTheLoopAndLeavesTheCoreRunning) {
  auto service = fake_service();
  make_on(service, true);
  screen->on_frame = [&] { keys.reset(); };
  ASSERT_TRUE(run());
  ASSERT_TRUE(app->daemon());
  EXPECT_TRUE(app->daemon()->is_running());
}

// With a request under way, the next start says it was cut off.
TEST_F(LoopTest, AFrameThatCannotBeDrawnEndsTheLoop) {
  for (const bool under_way : {false, true}) {
    SCOPED_TRACE(under_way ? "a request under way" : "idle");
    make();
    if (under_way) request_under_way(ServiceRequestKind::PairingPoll);
    screen->fail = true;
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().sentence(), "failed to draw the terminal UI");
    EXPECT_EQ(result.error().root(), "the terminal went away");
    auto next = f.make();
    (void)started(next);
    EXPECT_EQ(next.status.has_value(), under_way);
  }
}

TEST_F(LoopTest, TheUpdateNoticeIsTakenOnTheNextTickEvenUnderADialog) {
  auto [ready_tx, ready_rx] = async::make_oneshot<update::UpdateReady>();
  std::optional<async::OneshotSender<update::UpdateReady>> ready(std::move(ready_tx));
  std::optional<async::OneshotReceiver<update::UpdateReady>> receiver(std::move(ready_rx));
  options.start_update_checker = [&](bool auto_update) -> std::optional<update::UpdateChecker> {
    EXPECT_TRUE(auto_update);
    return update::UpdateChecker{async::Task<void>(), std::move(*receiver)};
  };
  make();
  std::size_t sent_at = 0;
  screen->on_frame = [&] {
    const auto n = screen->frames.size();
    if (n == 3) {
      app->mode = app_mode::ConfirmRemove{};
      ASSERT_TRUE(ready->send({"v2027.1.1", "/core", "/exe"}));
      sent_at = app->tick;
    }
    if (n > 3 && app->tick > sent_at) {
      EXPECT_EQ(app->update_notice, "v2027.1.1");
      send(ctrl(U'c'));
      screen->on_frame = nullptr;
    }
  };
  ASSERT_TRUE(run());
  EXPECT_EQ(app->update_notice, "v2027.1.1");
}

TEST_F(LoopTest, ACheckerWhoseChannelClosesIsReleased) {
  auto [ready_tx, ready_rx] = async::make_oneshot<update::UpdateReady>();
  std::optional<async::OneshotSender<update::UpdateReady>> ready(std::move(ready_tx));
  std::optional<async::OneshotReceiver<update::UpdateReady>> receiver(std::move(ready_rx));
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  auto [never_tx, never_rx] = async::make_queue<int>();
  options.start_update_checker = [&](bool) -> std::optional<update::UpdateChecker> {
    auto task = async::spawn(f.io.get_executor(),
                             [held = std::move(alive), rx = std::move(never_rx)]() mutable
                             -> boost::asio::awaitable<void> { co_await rx.receive(); });
    return update::UpdateChecker{std::move(task), std::move(*receiver)};
  };
  make();
  screen->on_frame = [&] {
    if (screen->frames.size() == 3) ready.reset();
    if (screen->frames.size() == 8) {
      // Released on the tick after the close, which aborted its task.
      EXPECT_TRUE(watch.expired());
      send(press(U'q'));
    }
  };
  ASSERT_TRUE(run());
}

TEST_F(LoopTest, NoPeriodicRefreshOutsideIdle) {
  auto service = fake_service(Json::array({rule("GET", "/s/harnesses/me", 200, harness_json())}));
  make_on(service, true);
  screen->on_frame = [&] {
    if (screen->frames.size() == 1) app->mode = app_mode::ChooseAgent{0};
    // q does nothing in the chooser. The refresh begun at start-up lands
    // in real time.
    if (since_start(screen->frames.back()) >= 7s && app->dashboard_answered) send(ctrl(U'c'));
  };
  ASSERT_TRUE(run());
  EXPECT_EQ(requests_to(service, "/s/harnesses/me").size(), 1u);
}

TEST_F(LoopTest, TheIdleRefreshComesEveryThreeSeconds) {
  auto service = fake_service(Json::array({rule("GET", "/s/harnesses/me", 200, harness_json())}));
  make_on(service, true);
  // The answers come in real time, the ticks on the test's clock: each
  // refresh begins on the first tick 3 s after the last one landed, however
  // many ticks its answer took.
  std::vector<Clock::time_point> landed;
  std::vector<Clock::duration> waits;
  bool was_pending = true;
  screen->on_frame = [&] {
    const bool pending = dashboard_refresh_pending(*app);
    if (app->last_refresh && (landed.empty() || *app->last_refresh != landed.back()))
      landed.push_back(*app->last_refresh);
    if (pending && !was_pending && !landed.empty()) waits.push_back(f.clock.now() - landed.back());
    was_pending = pending;
    if (landed.size() == 3) {
      send(press(U'q'));
      screen->on_frame = nullptr;
    }
  };
  ASSERT_TRUE(run());
  ASSERT_EQ(landed.size(), 3u);
  ASSERT_EQ(waits.size(), 2u);
  for (auto wait : waits) {
    EXPECT_GE(wait, 3s);
    EXPECT_LT(wait, 3s + kTickPeriod);
  }
  EXPECT_TRUE(service.wait_for_request_to("/s/harnesses/me", 3));
  EXPECT_EQ(requests_to(service, "/s/harnesses/me").size(), 3u);
}

// A service that takes the start and never answers: the first Ctrl+C
// waits for it and says so, the second quits at once, and the next start
// says what was left unfinished.
TEST_F(LoopTest, ASecondCtrlCQuitsAtOnceWhileAStartNeverAnswers) {
  auto service = fake_service(
      Json::array({{{"method", "POST"}, {"path", "/s/harness-pairings"}, {"action", "hang"}}}));
  make_unpaired_on_test_clock(service);
  const auto start = f.clock.now();
  int sent = 0;
  screen->on_frame = [&] {
    if (sent == 0) {
      EXPECT_EQ(app->status, "asking the service for a pairing code...");
    }
    if (sent == 1) {
      EXPECT_EQ(app->status,
                "finishing the pairing start with the service... Ctrl+C again quits at once");
      EXPECT_FALSE(app->should_quit);
    }
    if (sent < 2 && since_start(screen->frames.back()) >= 1s * (sent + 1)) {
      ++sent;
      send(ctrl(U'c'));
    }
  };
  ASSERT_TRUE(run(true));
  EXPECT_TRUE(app->should_quit);
  ASSERT_FALSE(screen->frames.empty());
  EXPECT_EQ(screen->frames.front().at, start);
  EXPECT_LT(f.clock.now() - start, 3s);
  EXPECT_EQ(app->quit_during_request(), ServiceRequestKind::PairingStart);
  EXPECT_TRUE(std::filesystem::exists(unfinished_note_path(f.config_path)));
  auto next = f.make();
  (void)started(next);
  EXPECT_EQ(next.status,
            "the last run quit before the service answered the pairing start; a code it made "
            "expires on its own");
  EXPECT_FALSE(std::filesystem::exists(unfinished_note_path(f.config_path)));
}

// SIGTERM and SIGHUP, or the input's end with the terminal gone, quit at
// once while keys wait for a request, and the next start says what was cut
// off; a first Ctrl+C only waits.
TEST_F(LoopTest, AQuitSignalOrTheInputsEndQuitsAtOnceWhileARequestIsUnderWay) {
  for (const bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "quit signal" : "input ended");
    make();
    request_under_way(ServiceRequestKind::Removal);
    const auto start = f.clock.now();
    on_frames_at({{1s, [&] { send(ctrl(U'c')); }},
                  {2s, [&] {
                     EXPECT_FALSE(app->should_quit);
                     EXPECT_EQ(app->status,
                               "finishing the removal with the service... Ctrl+C again quits "
                               "at once");
                     if (by_signal) {
                       send(term::QuitSignal{});
                     } else {
                       keys.reset();
                     }
                   }}});
    ASSERT_TRUE(run());
    EXPECT_EQ(steps_done, 2u);
    EXPECT_LT(f.clock.now() - start, 2s + 2 * kTickPeriod);
    EXPECT_EQ(app->should_quit, by_signal);
    auto next = f.make();
    (void)started(next);
    EXPECT_EQ(next.status,
              "the last run quit before the service answered the removal; the service may have "
              "removed this harness: press d and y to finish it");
  }
}

// The first Ctrl+C notes the request at once, since a second quit signal
// ends the process before the loop runs again; the note goes when the
// request ends, and the Ctrl+C then quits.
TEST_F(LoopTest, AWaitingCtrlCNotesTheRequestUntilItEnds) {
  make();
  request_under_way(ServiceRequestKind::Removal, 3s);
  const auto start = f.clock.now();
  const auto note = unfinished_note_path(f.config_path);
  bool sent = false;
  bool noted = false;
  screen->on_frame = [&] {
    if (sent) noted = noted || std::filesystem::exists(note);
    if (!sent && f.clock.now() - start >= 1s) {
      sent = true;
      send(ctrl(U'c'));
    }
  };
  ASSERT_TRUE(run());
  EXPECT_TRUE(noted);
  EXPECT_TRUE(app->should_quit);
  EXPECT_GE(f.clock.now() - start, 3s);
  EXPECT_FALSE(app->quit_during_request());
  EXPECT_FALSE(std::filesystem::exists(note));
}

// A save's restart of the core runs beside the loop: frames and the ticks
// go on while the old core stops, and the keys pressed meanwhile wait, in
// order, and act on what it leaves; q says what it waits for and quits
// after it, stopping the new core.
TEST_F(LoopTest, KeysPressedDuringARestartActAfterItInOrder) {
  make();
  const auto start = f.clock.now();
  on_frames_at({{0s, [&] { restart_under_way(3s); }},
                {1s,
                 [&] {
                   EXPECT_TRUE(app->serving_restart_pending());
                   EXPECT_EQ(app->status, "restarting the serving core...");
                   send(press(U'4'));
                   send(press(U'2'));
                   send(press(U'q'));
                 }},
                {2s, [&] {
                   EXPECT_EQ(app->tab, Tab::Overview);
                   EXPECT_EQ(app->status, "finishing the restart of the serving core...");
                   EXPECT_FALSE(app->should_quit);
                   EXPECT_FALSE(app->daemon());
                 }}});
  ASSERT_TRUE(run());
  EXPECT_EQ(steps_done, 3u);
  EXPECT_GE(f.clock.now() - start, 3s);
  EXPECT_LT(f.clock.now() - start, 3s + 2 * kTickPeriod);
  std::set<std::uint64_t> ticks_during;
  for (const auto& frame : screen->frames)
    if (frame.at - start > 0s && frame.at - start < 3s) ticks_during.insert(frame.tick);
  EXPECT_GE(ticks_during.size(), 20u) << "the spinner's ticks go on";
  EXPECT_EQ(app->tab, Tab::Sessions);
  EXPECT_EQ(app->status, "saved and applied");
  EXPECT_TRUE(app->should_quit);
  EXPECT_FALSE(app->daemon()) << "stopped on quitting";
}

// SIGTERM or SIGHUP during a restart quits at once: the restart is cut in
// the old core's stop and no new core is left; a Ctrl+C first waits, a
// second quits at once too.
TEST_F(LoopTest, AQuitSignalOrASecondCtrlCCutsARestart) {
  struct Case {
    const char* name;
    std::vector<term::Event> sent;
  };
  for (const Case& c :
       {Case{"quit signal", {term::QuitSignal{}}}, Case{"two Ctrl+C", {ctrl(U'c'), ctrl(U'c')}}}) {
    SCOPED_TRACE(c.name);
    make();
    const auto start = f.clock.now();
    on_frames_at({{0s, [&] { restart_under_way(std::chrono::hours(1)); }}, {1s, [&] {
                                                                              for (const auto& e :
                                                                                   c.sent)
                                                                                send(e);
                                                                            }}});
    ASSERT_TRUE(run());
    EXPECT_EQ(steps_done, 2u);
    EXPECT_LT(f.clock.now() - start, 1s + 2 * kTickPeriod);
    EXPECT_TRUE(app->should_quit);
    EXPECT_FALSE(app->daemon());
    EXPECT_FALSE(app->serving_restart_pending());
    EXPECT_FALSE(std::filesystem::exists(unfinished_note_path(f.config_path)));
  }
}

// The input's end and a failed frame end the loop in the middle of a
// restart too: it is cut, and no core is left to run on without the panel.
TEST_F(LoopTest, AnInputEndOrAFailedFrameCutsARestart) {
  struct Case {
    const char* name;
    std::function<void(LoopTest&)> end;
    bool fails;
  };
  for (const Case& c : {Case{"input end", [](LoopTest& t) { t.keys.reset(); }, false},
                        Case{"failed frame", [](LoopTest& t) { t.screen->fail = true; }, true}}) {
    SCOPED_TRACE(c.name);
    make();
    on_frames_at(
        {{0s, [&] { restart_under_way(std::chrono::hours(1)); }}, {1s, [&] { c.end(*this); }}});
    const bool ran = run().has_value();
    EXPECT_EQ(ran, !c.fails);
    EXPECT_EQ(steps_done, 2u);
    EXPECT_FALSE(app->daemon());
    EXPECT_FALSE(app->serving_restart_pending());
  }
}

// A lock lost while the old core stops: the restart starts no core beside
// the process that holds the lock now, and the status says so.
TEST_F(LoopTest, ALockLostDuringARestartStartsNoCore) {
  make();
  on_frames_at({{0s, [&] { restart_under_way(2s); }},
                {1s, [&] { app->instance_lock_lost(config::LockError::lost(f.config_path)); }},
                {3s, [&] { send(press(U'q')); }}});
  ASSERT_TRUE(run());
  EXPECT_EQ(steps_done, 3u);
  EXPECT_EQ(app->status, "saved; not serving: the instance lock was lost");
  EXPECT_TRUE(app->status_is_error);
  EXPECT_FALSE(app->daemon());
}

// While keys wait, the loop takes no more than a batch holds (kMaxBatch
// events, or 4 MiB of text, which one event may cross); the terminal keeps
// the rest, and a quit signal still gets through.
TEST_F(LoopTest, KeysThatWaitStopBeingTakenAtTheBatchBound) {
  struct Step {
    std::vector<term::Event> send;
    std::size_t left;  // in the queue a second later
  };
  struct Case {
    const char* name;
    std::vector<term::Event> first;
    std::vector<Step> steps;
  };
  const std::size_t below_bytes = term::kMaxQueuedBytes - 1;
  const Case cases[] = {
      {"events",
       std::vector<term::Event>(term::kMaxBatch - 1, press(U'x')),
       {{{press(U'x'), press(U'x')}, 1}}},
      {"bytes",
       {term::Typed{std::string(below_bytes, 'x')}},
       {{{press(U'x')}, 0}, {{term::Typed{"ab"}}, 0}, {{press(U'x')}, 1}}},
  };
  // A core's restart holds the keys as a request does.
  for (const bool restart : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(restart ? "restart" : "request");
      make();
      if (restart) {
        restart_under_way(std::chrono::hours(1));
      } else {
        request_under_way(ServiceRequestKind::Removal);
      }
      for (const auto& e : c.first) send(e);
      const auto start = f.clock.now();
      std::size_t step = 0;
      screen->on_frame = [&] {
        if (f.clock.now() - start < 1s * (step + 1)) return;
        const std::size_t left = step == 0 ? 0 : c.steps[step - 1].left;
        EXPECT_EQ(events->queued(), left) << "step " << step;
        if (step < c.steps.size()) {
          for (const auto& e : c.steps[step].send) send(e);
        } else if (step == c.steps.size()) {
          send(term::QuitSignal{});
        }
        ++step;
      };
      ASSERT_TRUE(run());
      EXPECT_TRUE(app->should_quit);
      EXPECT_EQ(step, c.steps.size() + 1);
      EXPECT_LT(f.clock.now() - start, 1s * (c.steps.size() + 1) + 2 * kTickPeriod);
      if (restart) {
        EXPECT_FALSE(app->serving_restart_pending());
        EXPECT_FALSE(app->daemon());
      } else {
        EXPECT_EQ(app->quit_during_request(), ServiceRequestKind::Removal);
      }
    }
}

// The panel keeps its instance lock as service mode does: a deleted lock
// file is locked again; a lock that another process took stops serving,
// said on the status line, and no core is started again.
TEST_F(LoopTest, TheInstanceLockIsKeptAndALostOneStopsServing) {
  auto lock = config::acquire_instance_lock(f.config_path);
  ASSERT_TRUE(lock);
  auto env = f.env();
  env.instance_lock = &*lock;
  make(std::move(env));
  auto core = app_testing::test_daemon(f.io, true);
  app->serving_restarted(std::move(core.handle));
  const auto lock_file = lock->lock_path();
  const std::string lost = config::LockError::lost(f.config_path).what();
  std::optional<config::InstanceLock> other;
  on_frames_at({{1s, [&] { std::filesystem::remove(lock_file); }},
                {1s + config::kLockCheckPeriod,
                 [&] {
                   EXPECT_TRUE(std::filesystem::exists(lock_file));
                   EXPECT_FALSE(config::acquire_instance_lock(f.config_path)) << "not relocked";
                   EXPECT_TRUE(app->daemon());
                   std::filesystem::remove(lock_file);
                   auto taken = config::acquire_instance_lock(f.config_path);
                   ASSERT_TRUE(taken);
                   other.emplace(std::move(*taken));
                 }},
                {1s + 2 * config::kLockCheckPeriod, [&] {
                   EXPECT_FALSE(app->daemon());
                   EXPECT_EQ(app->status, lost);
                   EXPECT_TRUE(app->status_is_error);
                   send(press(U'q'));
                 }}});
  ASSERT_TRUE(run());
  EXPECT_EQ(steps_done, 3u);
  // A later save while paired starts no core beside the other process's.
  app->serving.credentials =
      config::HarnessCredentials{*json::Uuid::parse(app_testing::kHarnessId), service_token()};
  f.run_void(run_effects(*app, effect::ApplyConfig{}));
  f.run_void(settle_serving_restart(*app));
  EXPECT_FALSE(app->daemon());
}

// A service that takes the dashboard's requests and never answers holds
// neither the first frame, nor the ticks, nor Ctrl+C.
TEST_F(LoopTest, CtrlCQuitsAtOnceWhileTheDashboardIsNeverAnswered) {
  auto service = fake_service(
      Json::array({{{"method", "GET"}, {"prefix", "/s/harnesses/me"}, {"action", "hang"}}}));
  write_service_config(f, service, true);
  auto env = f.env();
  env.dashboard_options = http::ClientOptions{.clock = f.clock};
  make(std::move(env));
  const auto start = f.clock.now();
  bool sent = false;
  screen->on_frame = [&] {
    EXPECT_TRUE(dashboard_refresh_pending(*app));
    if (!sent && since_start(screen->frames.back()) >= 1s) {
      sent = true;
      send(ctrl(U'c'));
    }
  };
  ASSERT_TRUE(run());
  EXPECT_TRUE(app->should_quit);
  ASSERT_FALSE(screen->frames.empty());
  EXPECT_EQ(screen->frames.front().at, start);
  EXPECT_GE(screen->frames.size(), 1s / kTickPeriod);
  EXPECT_LT(f.clock.now() - start, 2s);
}

TEST_F(LoopTest, AStartThatNeverAnswersIsGivenUpAtThirtySecondsSayingSo) {
  auto service = fake_service(
      Json::array({{{"method", "POST"}, {"path", "/s/harness-pairings"}, {"action", "hang"}}}));
  make_unpaired_on_test_clock(service);
  quit_when([&] { return app->status && app->status_is_error; });
  ASSERT_TRUE(run(true));
  const auto ended = since_start(screen->frames.back());
  EXPECT_GE(ended, 30s);
  EXPECT_LE(ended, 30s + 2 * kTickPeriod);
  EXPECT_EQ(app->status, "pairing failed to start: the service did not answer within 30 s");
  EXPECT_TRUE(std::holds_alternative<app_mode::Idle>(app->mode));
}

// Idle and unpaired for a minute: one frame per tick and nothing written
// after the first; the pairing spinner's frames stay small.
TEST_F(LoopTest, IdleFramesWriteNothingAndTheSpinnerLittle) {
  make();
  quit_when([&] { return since_start(screen->frames.back()) >= 60s; });
  ASSERT_TRUE(run());
  std::size_t ticks = 0, later_bytes = 0;
  for (std::size_t i = 1; i < screen->frames.size(); ++i) {
    if (since_start(screen->frames[i]) >= 60s) break;
    ++ticks;
    later_bytes += screen->frames[i].bytes;
  }
  EXPECT_EQ(ticks, 500u);
  EXPECT_EQ(later_bytes, 0u);
  EXPECT_GT(screen->frames.front().bytes, 0u);
  std::fprintf(stderr, "idle: %zu frames in 60 s, %zu bytes after the first\n", ticks + 1,
               later_bytes);
}

TEST_F(LoopTest, ThePairingSpinnerCostsFewBytesATick) {
  make();
  records::CreatedPairing pairing{json::Uuid{}, "AB-12", "d",
                                  json::Timestamp::from_unix(1'800'000'600),
                                  std::numeric_limits<std::uint64_t>::max()};
  screen->on_frame = [&] {
    if (screen->frames.size() == 2) app->mode = app_mode::Pairing{pairing, f.clock.now()};
    if (screen->frames.size() == 60) send(ctrl(U'c'));
  };
  ASSERT_TRUE(run());
  std::size_t most = 0;
  for (std::size_t i = 4; i < screen->frames.size() - 1; ++i)
    most = std::max(most, screen->frames[i].bytes);
  EXPECT_LE(most, 40u);
  std::fprintf(stderr, "pairing: at most %zu bytes a tick\n", most);
}

}  // namespace
}  // namespace tessild::tui::event_loop_test
