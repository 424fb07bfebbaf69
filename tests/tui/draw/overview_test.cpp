#include "tui/draw/overview.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace tessild::tui::draw {
namespace {

using namespace test;

void bind_agents(App& app) {
  app.dashboard.agents = {
      {.bot_id = {}, .name = "Scout", .handle = "scout"},
      {.bot_id = {}, .name = "Code Reviewer", .handle = "reviewer"},
  };
}

TEST(DrawOverview, NeverPaired) {
  EXPECT_SCREENS("overview_unpaired", unpaired_app());
}

TEST(DrawOverview, CredentialsButNoRecord) {
  EXPECT_SCREENS("overview_no_record", paired_app());
}

// The first refresh is under way as the first frame shows: no warning that
// the service does not know the harness before it has answered.
TEST(DrawOverview, NoWarningBeforeTheServiceAnswers) {
  App app = paired_app();
  app.dashboard_answered = false;
  const std::string screen = draw_snapshot(app, {80, 24});
  EXPECT_NE(screen.find("Asking the service about this harness..."), std::string::npos) << screen;
  EXPECT_EQ(screen.find("does not know"), std::string::npos) << screen;
}

TEST(DrawOverview, RecordWithARunningCore) {
  App app = app_with_record();
  bind_agents(app);
  hold_core(app, true, true);
  app.harness_process = HarnessProcess{.pid = 31337, .name = "hermes"};
  EXPECT_SCREENS("overview_serving", app);
  // The core runs but its agent child is not there.
  app.harness_process.reset();
  app.dashboard.harness->shared_team_ids = {json::Uuid{}};
  app.dashboard.harness->last_connected_at.reset();
  EXPECT_SCREENS("overview_serving_no_process", app);
}

TEST(DrawOverview, RecordWithoutARunningCore) {
  App app = app_with_record();
  bind_agents(app);
  // A held core whose event stream ended counts as stopped, as none does.
  hold_core(app, false, true);
  app.harness_process = HarnessProcess{.pid = 31337, .name = "hermes"};
  EXPECT_SCREENS("overview_stopped", app);
}

TEST(DrawSessions, RowsWithEachStatusColour) {
  App app = app_with_record();
  app.tab = Tab::Sessions;
  app.dashboard.sessions = {
      session("scout", "Fix the flaky upload test", "event", 42),
      session("reviewer", "Review #1234", "no_messages", 3'600 * 5),
      session("a-very-long-handle", "A session name long enough to be cut", "disconnected",
              86'400 * 3),
      session("scout", "Case matters", "Event", 61),
  };
  EXPECT_SCREENS("sessions_rows", app);
}

TEST(DrawSessions, NoneYet) {
  App app = unpaired_app();
  app.tab = Tab::Sessions;
  EXPECT_SCREENS("sessions_unpaired", app, std::span<const Size>(kSizes, 1));
  app = paired_app();
  app.tab = Tab::Sessions;
  EXPECT_SCREENS("sessions_none", app, std::span<const Size>(kSizes, 1));
}

}  // namespace
}  // namespace tessild::tui::draw
