/*
 * Checks how a pending browser_action becomes a started opener process and a status message.
 * run_browser_action takes the action out of the app, starts env.opener with the address and
 * returns the message. A shell script serves as the opener and records its arguments; a path to
 * nothing gives the failure texts.
 */
#include "tui/browser.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "tui/app.hpp"
#include "tui/app_support.hpp"

namespace tessild::tui::browser_test {
namespace {

using app_testing::AppFixture;
using test_support::slurp;
using test_support::wait_for_file;

// An opener that writes its arguments, one a line, where the test reads them.
std::filesystem::path recording_opener(const AppFixture& f) {
  auto path = f.dir / "opener";
  auto out = f.dir / "seen";
  // Written under another name and then renamed, so that a reader waiting for the file never sees
  // half of it.
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << out.string() << ".tmp'\nmv '"
                      << out.string() << ".tmp' '" << out.string() << "'\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(RunBrowserAction, NothingPendingLeavesTheStatusAlone) {
  AppFixture f;
  App app = f.make();
  app.status = "kept";
  EXPECT_EQ(run_browser_action(app), std::nullopt);
  EXPECT_EQ(app.status, "kept");
}

TEST(RunBrowserAction, EachActionOpensItsAddressAndSaysSo) {
  struct Case {
    BrowserAction action;
    std::string url;
    std::string text;
  };
  // The first address has a ? and an &, which have to reach the opener unchanged within one
  // argument; the script's one line per argument shows it.
  const Case cases[] = {
      {browser_action::ApprovalPage{"https://web.example/settings/harness?pair=A&b=c"},
       "https://web.example/settings/harness?pair=A&b=c", "sent the approval page to your browser"},
      {browser_action::MachineSettings{"https://web.example/settings/harness"},
       "https://web.example/settings/harness", "opened the machine settings in your browser"},
      {browser_action::Guide{}, guide_url(), "opened the bring your own agent guide"},
  };
  for (const auto& c : cases) {
    AppFixture f;
    auto env = f.env();
    env.opener = recording_opener(f);
    auto made = f.make(std::move(env));
    ASSERT_TRUE(made);
    App& app = *made;
    app.browser_action = c.action;
    EXPECT_EQ(run_browser_action(app), (StatusMessage{c.text, false}));
    // The action is used up by the call, so a second call would not open the page again.
    EXPECT_FALSE(app.browser_action);
    // The opener runs on its own after the call has returned, so its file may come a moment later.
    ASSERT_TRUE(wait_for_file(f.dir / "seen"));
    EXPECT_EQ(slurp(f.dir / "seen"), "--open-url\n" + c.url + "\n");
  }
  EXPECT_TRUE(guide_url().ends_with("/AI/bring-your-own"));
  EXPECT_TRUE(guide_url().starts_with("https://"));
}

TEST(RunBrowserAction, AnOpenerThatCannotStartIsAnErrorWithTheSystemsText) {
  const std::pair<BrowserAction, std::string> cases[] = {
      {browser_action::ApprovalPage{"u"}, "could not launch a browser; use the pairing link"},
      {browser_action::MachineSettings{"u"},
       "could not launch a browser; open the settings link shown in Config"},
      {browser_action::Guide{},
       "could not launch a browser; open the bring your own agent guide manually"},
  };
  for (const auto& [action, text] : cases) {
    AppFixture f;
    auto env = f.env();
    // Starting a file that does not exist fails with ENOENT, whose system text is put in brackets
    // after the message.
    env.opener = f.dir / "missing-opener";
    auto made = f.make(std::move(env));
    ASSERT_TRUE(made);
    made->browser_action = action;
    EXPECT_EQ(run_browser_action(*made),
              (StatusMessage{text + " (No such file or directory)", true}));
    EXPECT_FALSE(made->browser_action);
  }
}

TEST(GuideOpenResult, QuickstartTexts) {
  EXPECT_EQ(guide_open_result({}), (StatusMessage{"Opened the bring your own agent guide", false}));
  EXPECT_EQ(guide_open_result(std::unexpected(std::make_error_code(std::errc::permission_denied))),
            (StatusMessage{"Could not launch a browser: Permission denied", true}));
}

}  // namespace
}  // namespace tessild::tui::browser_test
