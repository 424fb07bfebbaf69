// One control-panel frame at 200x60: drawing it from the App and the
// renderer's diff, for each tab and overlay, with a full log buffer and 200
// sessions (the target is 1% of the 120 ms tick each); and the Logs tab with
// 500 buffered lines against 58, which must cost about the same since only
// the lines shown are copied.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "tui/app.hpp"
#include "tui/draw/app_screen.hpp"
#include "tui/log_buffer.hpp"
#include "tui/term/frame.hpp"
#include "tui/term/render.hpp"

namespace {

using namespace tessild;
using namespace tessild::tui;

// A fixed instant, so that ages and expiry times come out the same in each run.
json::Timestamp now() {
  return json::Timestamp::from_unix(1'793'000'000);
}

// Fills the App's fields directly, with no service behind it. Only the number of log lines varies
// between callers; the rest is the same for each screen, so their times can be compared.
App busy_app(std::size_t log_lines) {
  App app(http::Client({.clock = async::real_clock()}), AppEnv{.clock = async::real_clock()});
  app.config_path = "/home/op/.tessild/tessild.toml";
  app.serving.config.tessil.web_url = "https://tessil.example.test/app";
  app.serving.config.harness.command = "trovik";
  app.serving.config.harness.args = {"trovik-acp"};
  app.serving.config.workspace.path = "/home/op/work";
  app.serving.credentials =
      config::HarnessCredentials{.harness_id = {}, .token = "tshk_0123456789"};
  app.machine_name = "workstation";
  app.pid = 4242;
  app.update_log_file = "/home/op/.tessild/logs/update.log";
  // The App's wall clock is pinned to the same instant that the records below are dated from.
  app.env.utc_now = [] { return now(); };
  records::Harness h;
  h.name = "build-box";
  h.created_by = "tessil|ops@example.test";
  h.last_connected_at = now();
  app.dashboard.harness = h;
  for (int i = 0; i < 12; ++i)
    app.dashboard.agents.push_back(
        {.bot_id = {}, .name = fmt::format("Agent {}", i), .handle = fmt::format("agent{}", i)});
  // Handles repeat every 12 sessions to match the agents above, and the status cycles by threes:
  // session 0 is "event", 1 "no_messages", 2 "disconnected". 200 sessions are more than the 60
  // rows of the screen.
  for (int i = 0; i < 200; ++i) {
    records::HarnessSession s;
    s.bot_handle = fmt::format("agent{}", i % 12);
    s.name = fmt::format("Session {} about a task with a long enough name", i);
    s.status = i % 3 == 0 ? "event" : i % 3 == 1 ? "no_messages" : "disconnected";
    s.model = "opus-4";
    s.owner_id = "tessil|ops@example.test";
    // Each session is 97 s older than the one before, so the ages differ from row to row: the
    // last, 199, lies 19303 s back, a little over five hours.
    s.modified_at = json::Timestamp::from_unix(now().unix_seconds() - i * 97);
    app.dashboard.sessions.push_back(std::move(s));
  }
  for (std::size_t i = 0; i < log_lines; ++i)
    log_buffer_write(app.log_buffer,
                     fmt::format("2026-11-10T08:00:00.{:06}Z  INFO tessild::daemon: dialled the "
                                 "runtime link, attempt {} of a long run of attempts\n",
                                 i, i));
  for (int i = 0; i < 5; ++i) {
    agent::DetectedAgent a;
    a.command = "agent";
    a.name = "Claude Code";
    a.note = "via npm ACP adapter";
    app.detected_agents.push_back(a);
  }
  return app;
}

// Times drawing and rendering together. The renderer outlives the frames because it compares each
// one with the last, while the cell buffer is built anew each time and moved into it.
void measure(benchmark::State& state, App& app) {
  term::Renderer renderer;
  const term::Rect screen{0, 0, 200, 60};
  auto frame_once = [&] {
    term::Buffer buf(screen);
    term::Frame frame(buf);
    draw::draw_app(frame, app);
    return renderer.render(std::move(buf), frame.cursor());
  };
  // One frame before timing starts gives the renderer a previous screen, so the loop measures the
  // diff and not the first full paint.
  frame_once();
  for (auto _ : state) {
    ++app.tick;  // the spinner turns, as every tick does
    auto out = frame_once();
    benchmark::DoNotOptimize(out);
  }
}

// The values are the benchmark's arguments, so kLogs runs as screen 3. The registration spans
// kOverview to kEdit; a new screen must go between these two to be run, and needs its own case in
// the switch.
enum Screen { kOverview, kSessions, kConfig, kLogs, kChooser, kCustom, kRemove, kPairing, kEdit };

void BM_PanelFrame(benchmark::State& state) {
  // Built once, outside the timed loop, with the log buffer filled to its capacity.
  App app = busy_app(LogBuffer::kCapacity);
  switch (static_cast<Screen>(state.range(0))) {
    case kOverview:
      app.tab = Tab::Overview;
      break;
    case kSessions:
      app.tab = Tab::Sessions;
      break;
    case kConfig:
      app.tab = Tab::Config;
      break;
    case kLogs:
      app.tab = Tab::Logs;
      break;
    case kChooser:
      app.tab = Tab::Config;
      app.mode = app_mode::ChooseAgent{.position = 2};
      break;
    case kCustom:
      app.tab = Tab::Config;
      app.mode = app_mode::EditCustomCommand{.input = new_text_input("hermes acp --verbose")};
      break;
    // Neither this overlay nor the pairing one picks a tab, so they are drawn with the tab a new
    // App starts on.
    case kRemove:
      app.mode = app_mode::ConfirmRemove{};
      break;
    case kPairing: {
      records::CreatedPairing p;
      p.code = "WXYZ-2345";
      // Ten minutes after the fixed instant, so the code is still valid in every frame.
      p.expires_at = json::Timestamp::from_unix(now().unix_seconds() + 600);
      app.mode = app_mode::Pairing{.pairing = p};
      break;
    }
    case kEdit:
      app.tab = Tab::Config;
      // The selected row and the row held by the edit mode are set to the same value, so the field
      // being edited is the one selected.
      app.settings_row = 1;
      app.mode = app_mode::EditField{.input = new_text_input("/home/op/work"), .row = 1};
      break;
  }
  measure(state, app);
}
BENCHMARK(BM_PanelFrame)
    ->ArgName("screen")
    ->DenseRange(kOverview, kEdit)
    ->Unit(benchmark::kMicrosecond);

// The Logs tab with a full buffer against one that holds just the lines shown
// and a few more.
void BM_LogsTab(benchmark::State& state) {
  App app = busy_app(static_cast<std::size_t>(state.range(0)));
  app.tab = Tab::Logs;
  measure(state, app);
}
// Both sizes run the same code on the same screen, so a gap between the two times is the cost of
// the lines that are buffered but not shown.
BENCHMARK(BM_LogsTab)->Arg(500)->Arg(58)->Unit(benchmark::kMicrosecond);

}  // namespace
