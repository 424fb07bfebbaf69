/*
 * Checks the update log first as text and then as files. The line tests pass a fixed time and
 * offset to update_log_line, so the expected text is exact. The file tests call append_update_log
 * with HOME pointing into a temporary directory and capture the program's own log, where a lost
 * record shows up as a warning. The time zone test runs a separate program, because the offset
 * there comes from the process's environment.
 */
#include "update/update_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "update/install_layout.hpp"
#include "update/run_program.hpp"

namespace tessild::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using test_support::ScopedEnv;
using testing::TempDir;

// 2026-11-10T08:15:30.1239 at one hour east of UTC.
const system_clock::time_point kLocalMorning =
    sys_days{2026y / 11 / 10} + 7h + 15min + 30s + 123900us;

// A file that cannot be opened reads as empty, so a missing log shows up as a wrong line count.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits at line feeds and fails the test if text follows the last one: "a\nb" yields just "a",
// with start at 2 and the size at 3. Empty text gives no lines and no failure.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the last line has no line feed";
  return lines;
}

TEST(UpdateLogLine, EachKindOfRecordIsOneCompactLine) {
  struct Case {
    UpdateLogEvent event;
    // The members after the time, without the closing brace; the loop adds the rest.
    std::string members;
  };
  const Case cases[] = {
      {UpdateLogEvent::startup(),
       R"("event":"startup","version":"v2026.11.10.1","from_handoff":false)"},
      {log_event::Check{"v2026.11.10.1", "v2026.12.1", CheckOutcome::Newer},
       R"("event":"check","current":"v2026.11.10.1","latest":"v2026.12.1","outcome":"newer")"},
      {log_event::Check{"v2026.11.10.1", std::nullopt, CheckOutcome::Failed},
       R"("event":"check","current":"v2026.11.10.1","latest":null,"outcome":"failed")"},
      {log_event::Download{"v2026.12.1", 1234, true, "staged"},
       R"("event":"download","version":"v2026.12.1","bytes":1234,"checksum_ok":true,"result":"staged")"},
      {log_event::Apply{"v2026.11.10.1", "v2026.12.1", UpdateMethod::NextLaunch, 0,
                        "installed for the next launch"},
       R"("event":"apply","from":"v2026.11.10.1","to":"v2026.12.1","method":"next-launch",)"
       R"("active_prompts":0,"result":"installed for the next launch")"},
  };
  for (const auto& c : cases) {
    // 07:15:30.1239 UTC plus 3600 s is 08:15:30.1239, written as .123. The whole line is compared,
    // so the order of the members and the absence of spaces count too.
    EXPECT_EQ(update_log_line(c.event, kLocalMorning, 3600s),
              R"({"time":"2026-11-10T08:15:30.123+01:00",)" + c.members + "}\n");
  }
}

TEST(UpdateLogLine, OutcomesAndMethodsAreWrittenAsTheirNames) {
  const std::pair<CheckOutcome, const char*> outcomes[] = {
      {CheckOutcome::UpToDate, "up_to_date"}, {CheckOutcome::Newer, "newer"},
      {CheckOutcome::NoAsset, "no_asset"},    {CheckOutcome::UnrecognizedTag, "unrecognized_tag"},
      {CheckOutcome::Failed, "failed"},
  };
  for (auto [outcome, name] : outcomes) {
    auto line = update_log_line(log_event::Check{"v1", "v2", outcome}, kLocalMorning, 0s);
    // The pattern takes in the closing quote and brace, so a longer name that merely begins alike
    // does not match.
    EXPECT_NE(line.find(std::string(R"("outcome":")") + name + "\"}"), std::string::npos) << line;
  }
  const std::pair<UpdateMethod, const char*> methods[] = {
      {UpdateMethod::ExecveHandoff, "execve-handoff"},
      {UpdateMethod::FreshAgentFallback, "fresh-agent-fallback"},
      {UpdateMethod::NextLaunch, "next-launch"},
  };
  for (auto [method, name] : methods) {
    auto line =
        update_log_line(log_event::Apply{std::nullopt, "v2", method, 0, "r"}, kLocalMorning, 0s);
    EXPECT_NE(line.find(std::string(R"("from":null,"to":"v2","method":")") + name + "\""),
              std::string::npos)
        << line;
  }
}

TEST(UpdateLogLine, TheTimeIsLocalWithCutMillisecondsAndTheOffset) {
  struct Case {
    system_clock::time_point time;
    seconds offset;
    const char* text;
  };
  const sys_days day = sys_days{2026y / 11 / 10};
  // Fractions are cut, not rounded: 999900 µs stays .999 and does not carry into the next second.
  // An offset of -12600 s is -03:30, so 08:15:30 becomes 04:45:30. With +13:45, noon becomes
  // 25:45, which is 01:45 on the next day. A zero offset is written as Z.
  const Case cases[] = {
      {day + 8h + 15min + 30s + 123900us, 0s, "2026-11-10T08:15:30.123Z"},
      {day + 8h + 15min + 30s, 0s, "2026-11-10T08:15:30.000Z"},
      {day + 8h + 15min + 30s + 999900us, 0s, "2026-11-10T08:15:30.999Z"},
      {day + 8h + 15min + 30s + 5ms, -12600s, "2026-11-10T04:45:30.005-03:30"},
      // The local day is another than the UTC one.
      {day + 1h, -12600s, "2026-11-09T21:30:00.000-03:30"},
      {day + 23h + 30min, 3600s, "2026-11-11T00:30:00.000+01:00"},
      {day + 12h, 13 * 3600s + 45min, "2026-11-11T01:45:00.000+13:45"},
  };
  for (const auto& c : cases) {
    auto line = update_log_line(UpdateLogEvent::startup(), c.time, c.offset);
    EXPECT_TRUE(line.starts_with(std::string(R"({"time":")") + c.text + "\",")) << line;
  }
}

TEST(UpdateLogLine, HostileTextStaysInsideItsStringAndBadBytesBecomeReplacements) {
  // A line feed and quotes that could forge a second record, a terminal escape sequence, and the
  // byte 0xff, which is never valid in UTF-8.
  const std::string tag = "v1\n{\"event\":\"apply\"}\x1b[2J\xff";
  auto line = update_log_line(log_event::Check{"v2026.11.10.1", tag, CheckOutcome::UnrecognizedTag},
                              kLocalMorning, 3600s);
  // The first line feed must also be the last character, so the record remains one line.
  ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  auto read = nlohmann::json::parse(line.substr(0, line.size() - 1));
  EXPECT_EQ(read["event"], "check");
  // Parsing gives the tag back unchanged except for the bad byte, which has become U+FFFD.
  EXPECT_EQ(read["latest"], "v1\n{\"event\":\"apply\"}\x1b[2J\xEF\xBF\xBD");
  EXPECT_EQ(read["outcome"], "unrecognized_tag");
}

// A home of its own for each test; HOME wins over USERPROFILE.
class UpdateLogFiles : public ::testing::Test {
 protected:
  fs::path log_path() const { return home_ / ".tessild/logs/update.log"; }
  fs::path older_path() const { return home_ / ".tessild/logs/update.log.1"; }

  // Declared before home_var_, which reads its path. Members are destroyed in reverse, so the
  // variables are restored before the directory goes.
  TempDir home_;
  ScopedEnv secrets_{"APP_SECRETS_JSON", std::nullopt};
  ScopedEnv home_var_{"HOME", home_.path().string()};
  ScopedEnv profile_var_{"USERPROFILE", std::nullopt};
  test_support::ScopedCapture capture_;
};

TEST_F(UpdateLogFiles, TheFirstRecordMakesThePrivateDirectoriesAndTheFile) {
  append_update_log(UpdateLogEvent::startup());
  auto lines = lines_of(contents(log_path()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].ends_with(R"(,"event":"startup","version":"v2026.11.10.1","from_handoff":false})"))
      << lines[0];
  // The exact modes matter: no access for group or others on the directories or the file.
  for (const auto& [path, mode] :
       {std::pair{home_ / ".tessild", 0700}, {home_ / ".tessild/logs", 0700}, {log_path(), 0600}}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, static_cast<unsigned>(mode)) << path;
  }
  // A second record through the helper for checks must be appended and leave the first in place.
  // The version's four numbers are written as v2026.11.10.1.
  log_check_event(ReleaseVersion{2026, 11, 10, 1}, "v2026.12.1", CheckOutcome::Newer);
  lines = lines_of(contents(log_path()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with(
      R"("event":"check","current":"v2026.11.10.1","latest":"v2026.12.1","outcome":"newer"})"));
  EXPECT_TRUE(capture_.sink().records().empty());
}

TEST_F(UpdateLogFiles, AHomeThatDoesNotExistYetIsMadePrivate) {
  // Two levels are missing here, and both must be created as private as the log's own directories.
  const fs::path fresh = home_ / "fresh/home";
  // Overrides the fixture's HOME until the end of this test.
  ScopedEnv home("HOME", fresh.string());
  append_update_log(UpdateLogEvent::startup());
  EXPECT_EQ(lines_of(contents(fresh / ".tessild/logs/update.log")).size(), 1u);
  for (const fs::path& dir :
       {home_ / "fresh", fresh, fresh / ".tessild", fresh / ".tessild/logs"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_TRUE(capture_.sink().records().empty());
}

TEST_F(UpdateLogFiles, AFileOfOneMebibyteMovesAsideReplacingTheOlderOne) {
  home_.file(".tessild/logs/update.log.1", "oldest\n");
  // One byte below 1 MiB and exactly 1 MiB. The size is checked before the write, so the smaller
  // file takes one more record and grows past the limit, while the larger one is moved aside
  // first.
  const std::string below(1048575, 'a'), at_limit(1048576, 'b');

  home_.file(".tessild/logs/update.log", below);
  append_update_log(UpdateLogEvent::startup());
  auto kept = contents(log_path());
  EXPECT_TRUE(kept.starts_with(below));
  // The filler has no line feed, so the new record starts right where it ends and is cut out by
  // length.
  EXPECT_EQ(lines_of(kept.substr(below.size())).size(), 1u);
  EXPECT_EQ(contents(older_path()), "oldest\n");

  home_.file(".tessild/logs/update.log", at_limit);
  append_update_log(UpdateLogEvent::startup());
  // The older file now holds the full log and "oldest" is gone: one older generation is kept.
  EXPECT_EQ(contents(older_path()), at_limit);
  EXPECT_EQ(lines_of(contents(log_path())).size(), 1u);
  EXPECT_TRUE(capture_.sink().records().empty());
}

TEST_F(UpdateLogFiles, AnOlderGenerationThatCannotBeReplacedCostsTheRecordAndOneWarning) {
  const std::string full(1048576, 'c');
  home_.file(".tessild/logs/update.log", full);
  // A file cannot be renamed over a directory, which makes the move fail.
  home_.dir(".tessild/logs/update.log.1");
  append_update_log(UpdateLogEvent::startup());

  // The full log is neither emptied nor extended, so it stays at its limit and the new record is
  // dropped.
  EXPECT_EQ(contents(log_path()), full);
  auto warnings =
      capture_.find(log::Level::Warn, "tessild::update::log", "could not write the update log");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("error"), "Is a directory (os error 21)");
  EXPECT_EQ(warnings[0].field("path"), log_path().string());
  // Counts the captured records of every kind, so a second message about the same failure would
  // show.
  EXPECT_EQ(capture_.sink().records().size(), 1u);
}

// A FIFO (or a device) in the log's place is refused at once: the start of
// the panel must not wait for a reader that never comes.
TEST_F(UpdateLogFiles, AFifoInPlaceOfTheLogCostsTheRecordAndOneWarningWithoutWaiting) {
  home_.dir(".tessild/logs");
  ASSERT_EQ(::mkfifo(log_path().c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader appears, so the append runs on its own
  // thread, where the wait below can give up on it.
  auto appended =
      std::async(std::launch::async, [] { append_update_log(UpdateLogEvent::startup()); });
  // The future from std::async waits for its thread when destroyed. Without a reader to release
  // the open, a failing test would hang there.
  if (appended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Release the blocked open so the test can end.
    std::ifstream(log_path()).close();
    FAIL() << "the append waited on the FIFO";
  }
  auto warnings =
      capture_.find(log::Level::Warn, "tessild::update::log", "could not write the update log");
  ASSERT_EQ(warnings.size(), 1u);
  const auto error = warnings[0].field("error").value_or("");
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  // The FIFO was not moved aside as if it were a full log.
  EXPECT_FALSE(fs::exists(older_path()));
}

TEST_F(UpdateLogFiles, WhereTheHomeVariablesPutTheLog) {
  TempDir profile, work;
  const fs::path old_cwd = fs::current_path();
  // An empty HOME leads to a relative path, so the working directory is moved to a place the test
  // owns.
  fs::current_path(work.path());
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> profile;
    std::optional<fs::path> expected;  // nothing: no log at all
  };
  // An unset HOME falls back to USERPROFILE. An empty one counts as set, so the log goes below the
  // working directory and the profile is ignored. With neither set there is no path.
  const Case cases[] = {
      {std::nullopt, profile.path().string(), profile / ".tessild/logs/update.log"},
      {"", profile.path().string(), work / ".tessild/logs/update.log"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home), userprofile("USERPROFILE", c.profile);
    auto file = update_log_path();
    ASSERT_EQ(file.has_value(), c.expected.has_value());
    // Also called when there is no path: the record is then dropped without a warning, as the
    // empty capture at the end confirms.
    append_update_log(UpdateLogEvent::startup());
    if (!c.expected) continue;
    EXPECT_EQ(fs::absolute(file->path), *c.expected);
    EXPECT_EQ(lines_of(contents(*c.expected)).size(), 1u) << *c.expected;
  }
  // Moved back before work is destroyed, so the process is not left in a removed directory.
  fs::current_path(old_cwd);
  EXPECT_TRUE(capture_.sink().records().empty());
  EXPECT_FALSE(fs::exists(home_ / ".tessild"));
}

TEST_F(UpdateLogFiles, TwoWritersAtOnceLeaveOnlyWholeLines) {
  // A record here takes about 128 bytes, so 4000 of them come to about 512,000, below the
  // 1,048,576 at which the file moves aside. A much larger count would split the lines over two
  // files.
  constexpr int kEach = 2000;
  auto writer = [](std::string tag) {
    for (int i = 0; i < kEach; ++i)
      append_update_log(log_event::Download{tag + std::to_string(i), 1234, true, "staged"});
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  auto lines = lines_of(contents(log_path()));
  ASSERT_EQ(lines.size(), 2u * kEach);
  int from_a = 0;
  for (const auto& line : lines) {
    // A line torn or mixed by the other writer would not parse, and the exception fails the test.
    auto record = nlohmann::json::parse(line);
    ASSERT_EQ(record["event"], "download") << line;
    if (record["version"].get<std::string>().starts_with("a")) ++from_a;
  }
  // With 4000 lines in total, 2000 from a leave 2000 for b, so neither writer lost a record.
  EXPECT_EQ(from_a, kEach);
}

TEST(UpdateLogTimeZone, ARealAppendUsesTheProcesssLocalOffset) {
  // POSIX time zone texts need no zone files: "IST-5:30" is 5 h 30 min east.
  const std::pair<const char*, const char*> zones[] = {
      {"UTC", "Z\","}, {"IST-5:30", "+05:30\","}, {"EST5", "-05:00\","}};
  for (auto [zone, ending] : zones) {
    TempDir home;
    // Set here rather than added for the child: a second HOME would lose to ours.
    ScopedEnv home_var("HOME", home.path().string()), tz("TZ", zone);
    // No extra entries are passed: the child inherits HOME and TZ as set above and works out its
    // offset from them.
    auto run = testing::run(UPDATE_APPEND_STARTUP, {});
    ASSERT_TRUE(run.exited && run.code == 0) << run.err;
    auto lines = lines_of(contents(home / ".tessild/logs/update.log"));
    ASSERT_EQ(lines.size(), 1u) << zone;
    auto time_end = lines[0].find(",\"event\"");
    ASSERT_NE(time_end, std::string::npos);
    // The cut keeps the comma after the time, so each ending is matched together with its closing
    // quote and comma.
    EXPECT_TRUE(lines[0].substr(0, time_end + 1).ends_with(ending)) << zone << ": " << lines[0];
  }
}

}  // namespace
}  // namespace tessild::update
