/*
 * Builds App values in layers and draws them to text for snapshots. unpaired_app is the base,
 * paired_app adds credentials and app_with_record adds a harness record, while hold_core puts a
 * daemon handle on whichever app it is given. Record times are offsets from one fixed instant,
 * which the app also reads through env.utc_now, so displayed ages do not depend on when the tests
 * run. draw_snapshot renders one size and matches_screens joins several into the text that is
 * compared.
 */
#include "app_fixture.hpp"

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>

#include "base/async/task.hpp"
#include "base/async/watch.hpp"

#include "support/term/virtual_terminal.hpp"
#include "tui/draw/app_screen.hpp"
#include "tui/snapshot_support.hpp"

namespace tessild::tui::draw::test {

json::Timestamp fixture_now() {
  return json::Timestamp::parse("2026-11-10T08:00:00Z").value();
}

// Positive seconds lie in the past: ago(125) is 07:57:55 on the fixture's day.
json::Timestamp ago(std::int64_t seconds) {
  return json::Timestamp::from_unix(fixture_now().unix_seconds() - seconds);
}

App unpaired_app() {
  App app(http::Client({.clock = async::real_clock()}), AppEnv{.clock = async::real_clock()});
  app.config_path = "/home/op/.tessild/tessild.toml";
  auto& config = app.serving.config;
  config.tessil.web_url = "https://tessil.example.test/app/";
  config.harness.command = "hermes";
  config.harness.args = {"acp"};
  config.workspace.path = "/home/op/work";
  app.machine_name = "workstation";
  app.pid = 4242;
  app.update_log_file = "/home/op/.tessild/logs/update.log";
  // Only the wall-clock reading is pinned; the clock given to the constructor and the HTTP client
  // stays the real one.
  app.env.utc_now = [] { return fixture_now(); };
  return app;
}

App paired_app() {
  App app = unpaired_app();
  app.serving.credentials = config::HarnessCredentials{
      .harness_id = json::Uuid::parse("0f1e2d3c-4b5a-4697-8877-665544332211").value(),
      .token = "tshk_0123456789"};
  // Credentials sit both in the serving state and in its config, and this copy keeps the two
  // equal.
  app.serving.config.credentials = app.serving.credentials;
  app.dashboard_answered = true;
  return app;
}

records::Harness sample_harness() {
  records::Harness h;
  h.id = json::Uuid::parse("6b1f3c2a-9d4e-4f5a-8b7c-1d2e3f4a5b6c").value();
  h.kind = "machine";
  h.name = "build-box";
  h.created_by = "tessil|ops@example.test";
  h.created_at = ago(86'400 * 30);
  h.updated_at = ago(3'600);
  h.last_connected_at = ago(125);
  return h;
}

App app_with_record() {
  App app = paired_app();
  app.dashboard.harness = sample_harness();
  return app;
}

records::HarnessSession session(std::string handle, std::string name, std::string status,
                                std::int64_t age_seconds) {
  records::HarnessSession s;
  s.bot_handle = std::move(handle);
  s.bot_name = "Bot";
  s.name = std::move(name);
  s.status = std::move(status);
  s.model = "opus-4";
  s.owner_id = "tessil|ops@example.test";
  // Creation precedes the last change by a minute, so an age of 30 gives a session created 90
  // seconds before the fixed now.
  s.created_at = ago(age_seconds + 60);
  s.modified_at = ago(age_seconds);
  return s;
}

// Whether the stream runs and what the connected flag says are set independently, so an ended core
// can still carry a true flag. A second call replaces the handle held before.
void hold_core(App& app, bool running, bool runtime_connected) {
  // A task spawned on a context that never runs stays unfinished; one that
  // holds no task counts as ended. The context lives as long as the tests.
  static auto* idle = new boost::asio::io_context;
  async::Task<void> stream;
  if (running)
    stream =
        async::spawn(idle->get_executor(), []() -> boost::asio::awaitable<void> { co_return; });
  app.serving.daemon.emplace(
      daemon::DaemonHandle{.cancel_token = {},
                           .stream_task = std::move(stream),
                           .prompt_tracker = nullptr,
                           .connected = async::make_watch(runtime_connected).second,
                           .presence_task = {}});
}

std::string draw_snapshot(const App& app, Size size) {
  term::VirtualTerminal vt(size.width, size.height);
  std::optional<term::Position> cursor;
  auto status = vt.draw([&](term::Frame& f) {
    draw_app(f, app);
    // The frame is handed only to this callback, so the cursor is copied out here; with none set,
    // the snapshot ends in "cursor: none".
    cursor = f.cursor();
  });
  EXPECT_TRUE(status);
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(vt.emulator().faults().empty()) << vt.emulator().faults().front();
  EXPECT_EQ(vt.emulator().cells(),
            term::Emulator::expected(vt.buffer(), term::ColorMode::TrueColor))
      << vt.emulator().text();
  std::string out = fmt::format("== {}x{}\n", size.width, size.height);
  out += tui::test::snap(vt.buffer());
  out += cursor ? fmt::format("cursor: {},{}\n", cursor->x, cursor->y) : "cursor: none\n";
  return out;
}

::testing::AssertionResult matches_screens(std::string_view name, const App& app,
                                           std::span<const Size> sizes) {
  std::string all;
  // Sizes are joined in span order, so reordering them changes the stored snapshot.
  for (auto size : sizes) all += draw_snapshot(app, size);
  return tui::test::matches_snapshot(name, all);
}

}  // namespace tessild::tui::draw::test
