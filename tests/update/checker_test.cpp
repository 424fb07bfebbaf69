// The update checker against a mirror served by the fake service, on a
// clock advanced by hand: the update log, the log records, the requests
// and the notice.
#include "update/checker.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <boost/asio/io_context.hpp>

#include "base/log.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "support/log_capture.hpp"
#include "support/real_time.hpp"
#include "support/scoped_env.hpp"
#include "support/test_certs.hpp"
#include "update/install_layout.hpp"
#include "update/release_version.hpp"
#include "update/run_program.hpp"
#include "update/staging.hpp"
#include "update/zip_fixture.hpp"

namespace tessild::update {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::FakeService;
using test_support::Json;
using test_support::run_until;
using test_support::ScopedEnv;
using test_support::start_fake;
using testing::make_zip;
using testing::read_file;
using testing::script;
using testing::ZipEntry;

// Later than the running version, v2026.11.10.1, which the log records below name as the current
// one.
constexpr std::string_view kNewTag = "v2099.1.1";
// One warning with this text is expected for each failed cycle, so the tests count failures by it.
const std::string kRetry = "tessild self-update failed; retrying at the next check";
const std::string kCheckNewer =
    R"({"event":"check","current":"v2026.11.10.1","latest":"v2099.1.1","outcome":"newer"})";

std::string archive_path(std::string_view tag = kNewTag) {
  return "/m/" + release_archive_name(tag);
}

// latest.json, the companion and the archive of a release under /m.
Json release_rules(std::string_view tag, const std::string& zip,
                   std::optional<std::string> checksum = std::nullopt) {
  // The order matters to StagingFailuresByKind, which takes rule 0 by itself and replaces rule 2.
  return Json::array({
      Json{{"path", "/m/latest.json"}, {"body", Json{{"tag_name", tag}}.dump()}},
      Json{{"path", archive_path(tag) + ".sha256"},
           {"body", checksum ? *checksum : testing::checksum_file(zip)}},
      Json{{"path", archive_path(tag)}, {"body_b64", testing::base64(zip)}},
  });
}

// The program is called "tessild" in the archive but is installed as "tessild-core".
std::string core_zip(const std::string& core) {
  return make_zip({{"tessild", core, ZipEntry::Type::File, true}});
}

// Gives each test a home directory, an installation directory, a fake mirror and a clock that
// moves only when told to. The usual order is serve(), start() and settle(), then a look at the
// update log, the captured log records and the requests. Network and child processes run in real
// time on io_, while the checker's waits hang on clock_. A test that goes through several cases
// has to drop the checker and clear the log itself.
class Checker : public ::testing::Test {
 protected:
  fs::path app() const { return dir_ / "L"; }
  fs::path exe() const { return app() / "tessild"; }

  // May be called again within a test. The new service replaces the old one, and the environment
  // variable is set to its address, so this has to come before start().
  FakeService& serve(Json rules) {
    fake_.reset();
    fake_.emplace(test_support::FAKE_SERVICE_PROGRAM,
                  test_support::FakeServiceOptions{.scenario = Json{{"rules", std::move(rules)}}});
    source_.emplace("TESSILD_UPDATE_SOURCE", fake_->url("/m"));
    return *fake_;
  }

  // Empty when self-update is turned off. The executable's path need not exist; the versions
  // directory is made beside it.
  std::optional<UpdateChecker> spawn(bool auto_update = true, ReleaseClientOptions release = {}) {
    return spawn_update_checker(
        io_.get_executor(), auto_update,
        {.clock = clock_, .executable = exe(), .release = std::move(release)});
  }
  void start(ReleaseClientOptions release = {}) {
    checker_ = spawn(true, std::move(release));
    ASSERT_TRUE(checker_);
  }

  // Runs in real time until the checker waits out its interval, or its
  // task has ended.
  void settle(std::chrono::seconds interval = 3600s) {
    ASSERT_TRUE(run_until(io_,
                          [&] {
                            if (checker_->task.is_finished()) return true;
                            auto next = clock_.next_deadline();
                            // The clock stands still while this runs, so the interval's deadline
                            // is exactly now plus the interval. Comparing it tells this wait from
                            // others: during a smoke test the one sleeper is due in 10 seconds,
                            // not 3600. A second live checker would make two sleepers, and this
                            // would not come true.
                            return clock_.sleepers() == 1 && next &&
                                   *next == clock_.now() + interval;
                          }))
        << "sleepers " << clock_.sleepers();
  }
  // Lets real time pass for work that is not expected to come.
  void idle() {
    // Uses the real clock, since the manual one does not move by itself. Tests call this before
    // checking that something did not happen, and to let a dropped checker finish its cleanup.
    auto until = std::chrono::steady_clock::now() + 50ms;
    run_until(io_, [&] { return std::chrono::steady_clock::now() > until; });
  }

  // The update log's lines without their time.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // The log lies under HOME, which home_ points into the temporary directory.
    std::istringstream in(read_file(dir_ / "home/.tessild/logs/update.log"));
    // Only the time differs from run to run, so without it whole lines can be compared, including
    // the order of their fields.
    static const std::regex time(R"("time":"[^"]*",)");
    for (std::string line; std::getline(in, line);)
      out.push_back(std::regex_replace(line, time, ""));
    return out;
  }
  // Counts exact matches only, so a request for the companion is not counted as one for the
  // archive.
  int requests(std::string_view target) const {
    int n = 0;
    for (const auto& r : fake_->requests()) n += r["target"] == target;
    return n;
  }
  // In the order in which they were recorded by the service.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : fake_->requests()) out.push_back(r["target"]);
    return out;
  }
  std::vector<log::Record> warnings() const {
    return capture_.find(log::Level::Warn, "tessild::update", kRetry);
  }

  testing::TempDir dir_;
  ScopedEnv home_{"HOME", (dir_ / "home").string()};
  // Settings of the machine that runs the tests must not reach the checker, so this and the next
  // two are removed for each test.
  ScopedEnv no_update_{"TESSILD_NO_UPDATE", std::nullopt};
  ScopedEnv interval_{"TESSILD_UPDATE_CHECK_SECONDS", std::nullopt};
  ScopedEnv secrets_{"APP_SECRETS_JSON", std::nullopt};
  // Set by serve(). The GitHub test does without it, because a configured source would take the
  // place of GitHub.
  std::optional<ScopedEnv> source_;
  std::optional<FakeService> fake_;
  test_support::ScopedCapture capture_;
  // Members are destroyed in reverse order, so the checker goes first, then the io_context, and
  // the clock they wait on last.
  async::ManualClock clock_;
  asio::io_context io_;
  std::optional<UpdateChecker> checker_;
};

TEST_F(Checker, ANewerReleaseIsStagedInstalledAndAnnouncedOnce) {
  const std::string core = script("echo v2099.1.1");
  const std::string zip = core_zip(core);
  serve(release_rules(kNewTag, zip));
  start();
  settle();
  // After an installation the task ends instead of waiting for the next hour, so settle() returned
  // by its first condition.
  ASSERT_TRUE(checker_->task.is_finished());

  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                kCheckNewer,
                R"({"event":"download","version":"v2099.1.1","bytes":)" +
                    std::to_string(zip.size()) + R"(,"checksum_ok":true,"result":"staged"})",
                R"({"event":"apply","from":"v2026.11.10.1","to":"v2099.1.1",)"
                R"("method":"next-launch","active_prompts":0,)"
                R"("result":"installed for the next launch"})",
            }));
  auto notice = checker_->ready.try_receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->version, kNewTag);
  // The path is that of the final directory. The release was staged in the ".partial" one, which
  // is gone after the installation.
  EXPECT_EQ(notice->installed_core, app() / "versions/v2099.1.1/tessild-core");
  EXPECT_EQ(notice->executable, exe());
  EXPECT_EQ(read_file(notice->installed_core), core);
  EXPECT_FALSE(fs::exists(app() / "versions/v2099.1.1.partial"));
  // The notice can be received once.
  EXPECT_FALSE(checker_->ready.try_receive());

  // The companion first, then the archive.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/m/latest.json", archive_path() + ".sha256",
                                                 archive_path()}));
  auto done = capture_.find(log::Level::Info, "tessild::update", "downloaded a newer tessild");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].field("tag"), "v2099.1.1");
  // These come from the span around the check, not from the message's own fields.
  EXPECT_EQ(done[0].span_field("latest"), "v2099.1.1");
  EXPECT_EQ(done[0].span_field("outcome"), "newer");
  EXPECT_EQ(done[0].span_field("current"), "v2026.11.10.1");
  EXPECT_TRUE(warnings().empty());

  // Ten hours later there are still only the three requests from above, because nothing checks any
  // more.
  for (int i = 0; i < 10; ++i) clock_.advance(3600s);
  idle();
  EXPECT_EQ(fake_->requests().size(), 3u);
}

TEST_F(Checker, TheSameOrAnOlderTagIsUpToDateAndCheckedAgainAfterAnHour) {
  serve(Json::array({
      Json{{"path", "/same/latest.json"}, {"body", R"({"tag_name":"v2026.11.10.1"})"}},
      Json{{"path", "/older/latest.json"}, {"body", R"({"tag_name":"v2026.1.1"})"}},
  }));
  // Both mirrors are on one service, whose list of requests goes on growing: 2 after the first
  // round, 4 after the second.
  int seen = 0;
  for (std::string mirror : {"same", "older"}) {
    // Hides the address set by serve() for this round and puts it back at the end of it.
    ScopedEnv source("TESSILD_UPDATE_SOURCE", fake_->url("/" + mirror));
    const std::string path = "/" + mirror + "/latest.json";
    start();
    settle();
    // One second short of the hour nothing may be asked. The second that follows brings the next
    // check.
    clock_.advance(3599s);
    idle();
    EXPECT_EQ(requests(path), 1) << mirror;
    clock_.advance(1s);
    settle();
    EXPECT_EQ(requests(path), 2) << mirror;
    seen += 2;
    EXPECT_EQ(fake_->requests().size(), static_cast<std::size_t>(seen)) << mirror;
    const std::string tag = mirror == "same" ? "v2026.11.10.1" : "v2026.1.1";
    const std::string line = R"({"event":"check","current":"v2026.11.10.1","latest":")" + tag +
                             R"(","outcome":"up_to_date"})";
    EXPECT_EQ(lines(), (std::vector<std::string>{line, line}));
    // The old checker has to be gone before the next one starts, since settle() waits for exactly
    // one sleeper. Removing the home directory below empties the update log for the next round.
    checker_.reset();
    idle();
    fs::remove_all(dir_ / "home");
  }
}

TEST_F(Checker, TheIntervalComesFromTheEnvironment) {
  // Digits with an optional plus sign are accepted. Blanks, a minus sign, a fraction or nothing at
  // all give the default of 3600. The largest 64-bit number is still read, but the wait is cut to
  // 946080000 seconds; one more overflows and counts as invalid.
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {"60", 60},
      {"+60", 60},
      {" 60", 3600},
      {"60 ", 3600},
      {"-1", 3600},
      {"1.5", 3600},
      {"", 3600},
      {"+", 3600},
      {"18446744073709551616", 3600},
      {std::nullopt, 3600},
      {"18446744073709551615", 946080000},
  };
  serve(Json::array({Json{{"path", "/m/latest.json"}, {"body", R"({"tag_name":"v2026.1.1"})"}}}));
  for (const auto& [value, seconds] : cases) {
    ScopedEnv env("TESSILD_UPDATE_CHECK_SECONDS", value);
    start();
    // The release offered is older than the running one, so the checker goes on and its wait can
    // be measured.
    settle(std::chrono::seconds(seconds));
    EXPECT_FALSE(checker_->task.is_finished()) << value.value_or("absent");
    checker_.reset();
    idle();
  }
  // Parsing alone does not cut the number; the limit is applied later, when the wait is set.
  EXPECT_EQ(check_interval("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(check_interval("0"), 0u);
}

TEST_F(Checker, AnIntervalOfZeroChecksAgainAtOnce) {
  serve(Json::array({Json{{"path", "/m/latest.json"}, {"body", R"({"tag_name":"v2026.1.1"})"}}}));
  ScopedEnv env("TESSILD_UPDATE_CHECK_SECONDS", "0");
  start();
  // With no interval to wait out, settle() has no deadline to look for, so the requests are
  // counted instead.
  ASSERT_TRUE(run_until(io_, [&] { return requests("/m/latest.json") >= 2; }));
  checker_.reset();
  idle();
  // A new manual clock shows the starting time. Being equal to it proves that the second check
  // came without the clock being moved.
  EXPECT_EQ(clock_.now(), async::ManualClock().now());
}

TEST_F(Checker, AnUnrecognizedTagOrAFailingSourceDownloadsNothing) {
  // The first rule answers once, and from then on the second one does. The first cycle thus gets a
  // tag that is no version and the later ones a server error.
  auto& fake = serve(Json::array({
      Json{{"path", "/m/latest.json"}, {"times", 1}, {"body", R"({"tag_name":"latest"})"}},
      Json{{"path", "/m/latest.json"}, {"status", 500}, {"body", "down"}},
  }));
  start();
  settle();
  clock_.advance(3600s);
  settle();
  EXPECT_EQ(
      lines(),
      (std::vector<std::string>{
          R"({"event":"check","current":"v2026.11.10.1","latest":"latest","outcome":"unrecognized_tag"})",
          R"({"event":"check","current":"v2026.11.10.1","latest":null,"outcome":"failed"})",
      }));
  auto warned = warnings();
  // Only the failed request warns. A tag that cannot be read is logged as the outcome of the
  // check, not as a failure.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), R"(Fetch(Http("500 Internal Server Error from )" +
                                          fake.url("/m/latest.json") + R"(")))");
  // The request failed before any tag was known, so the span has none.
  EXPECT_EQ(warned[0].span_field("latest"), std::nullopt);
  clock_.advance(3600s);
  settle();
  ASSERT_TRUE(fake.wait_for_request(3));
  EXPECT_EQ(requests("/m/latest.json"), 3);
  // All three went to latest.json, so neither a companion nor an archive was asked for.
  EXPECT_EQ(fake.requests().size(), 3u);
}

TEST(CheckerSpan, ControlCharactersOfAServerTextAreEscaped) {
  // Control characters are escaped, including DEL and those from U+0080 on such as U+009B. Other
  // text stays as it is, both the accented letter and the quotation marks.
  const std::pair<std::string, std::string> cases[] = {
      {"v2099.1.1", "v2099.1.1"},
      {"x\x1b[31m", "x\\u001b[31m"},
      {"a\nb\tc\r", "a\\nb\\tc\\r"},
      {"\x7f\u009b\u00e9", "\\u007f\\u009b\u00e9"},
      {"\"q\"", "\"q\""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(escape_controls(text), shown) << shown;
}

TEST_F(Checker, FailedStagingIsLoggedAndDownloadedAgainNextCycle) {
  const std::string zip = core_zip(script("exit 0"));
  // A well-formed digest, but of other content, so the comparison is what fails and not the
  // reading of the companion.
  const std::string wrong = sha256_hex("another file");
  serve(release_rules(kNewTag, zip, wrong + "  x.zip\n"));
  start();
  settle();
  clock_.advance(3600s);
  settle();
  // The size is that of the whole archive: it was downloaded completely before the checksum was
  // found wrong.
  const std::string download = R"({"event":"download","version":"v2099.1.1","bytes":)" +
                               std::to_string(zip.size()) +
                               R"(,"checksum_ok":false,"result":"could not stage the new binary"})";
  // The failed release is not remembered. An hour later the check finds it newer again and
  // downloads it again.
  EXPECT_EQ(lines(), (std::vector<std::string>{kCheckNewer, download, kCheckNewer, download}));
  EXPECT_TRUE(fake_->wait_for_request_to(archive_path(), 2));
  EXPECT_EQ(requests(archive_path()), 2);
  auto warned = warnings();
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].field("error"), "Stage(ChecksumMismatch { published: \"" + wrong +
                                          "\", downloaded: \"" + sha256_hex(zip) + "\" })");
  EXPECT_FALSE(fs::exists(app() / "versions/v2099.1.1.partial"));
}

// Each release that fails in staging, with the download record's tail.
TEST_F(Checker, StagingFailuresByKind) {
  const std::string good = core_zip(script("exit 0"));
  struct Case {
    const char* name;
    Json rules;
    // The number of bytes comes first, then whether the checksum matched and the result. The part
    // before it is the same for all cases.
    std::string record;  // after "bytes":
    bool asks_for_zip = true;
  };
  auto with_zip = [](const std::string& zip) { return release_rules(kNewTag, zip); };
  // Names that would lead out of the staging directory, one by going up and one by an absolute
  // path. The companion matches the archive, so the checksum is right and the refusal comes from
  // the unpacking.
  auto slip = make_zip({{"../tessild", script("exit 0")}, {"/tmp/tessild", "x"}});
  auto link = make_zip({{"tessild", "/bin/sh", ZipEntry::Type::Link}});
  // Keeps latest.json from the usual rules and answers 404 for the companion. Without a digest the
  // archive is not requested at all.
  Json missing = Json::array({release_rules(kNewTag, good)[0],
                              Json{{"path", archive_path() + ".sha256"}, {"status", 404}}});
  Json huge = release_rules(kNewTag, good);
  // Announces 64 MiB but has only 8 MiB to send. The record shows 0 bytes and no verified
  // checksum, although the archive was asked for.
  huge[2] = Json{{"path", archive_path()}, {"fill", 8 << 20}, {"content_length", 64 << 20}};
  auto tail = [](std::size_t bytes, bool ok, std::string result) {
    return std::to_string(bytes) + R"(,"checksum_ok":)" + (ok ? "true" : "false") +
           R"(,"result":")" + result + R"("})";
  };
  const Case cases[] = {
      {"missing companion", missing, tail(0, false, "could not read the release source"), false},
      {"huge", huge, tail(0, false, "could not read the release source")},
      {"zip slip", with_zip(slip), tail(slip.size(), true, "could not stage the new binary")},
      {"link", with_zip(link), tail(link.size(), true, "could not stage the new binary")},
      {"exit 1", with_zip(core_zip(script("exit 1"))),
       tail(core_zip(script("exit 1")).size(), true,
            "the staged binary failed its smoke test: exited with exit code: 1")},
  };
  for (const auto& c : cases) {
    serve(c.rules);
    start();
    settle();
    // Two records, the check and the download. No apply record may follow a failed staging.
    auto got = lines();
    ASSERT_EQ(got.size(), 2u) << c.name;
    EXPECT_EQ(got[0], kCheckNewer) << c.name;
    EXPECT_EQ(got[1], R"({"event":"download","version":"v2099.1.1","bytes":)" + c.record) << c.name;
    EXPECT_EQ(requests(archive_path()), c.asks_for_zip ? 1 : 0) << c.name;
    EXPECT_EQ(warnings().size(), 1u) << c.name;
    EXPECT_FALSE(fs::exists(app() / "versions/v2099.1.1.partial/tessild-core")) << c.name;
    EXPECT_FALSE(fs::exists(app() / "versions/v2099.1.1")) << c.name;
    // This is where "../tessild" would land if it were taken from the installation directory.
    EXPECT_FALSE(fs::exists(dir_ / "tessild")) << c.name;
    // Only a failed smoke test leaves the staging directory behind.
    EXPECT_EQ(fs::is_directory(app() / "versions/v2099.1.1.partial"),
              std::string(c.name) == "exit 1")
        << c.name;
    checker_.reset();
    idle();
    fs::remove_all(dir_ / "home");
    fs::remove_all(app());
    // Captured warnings would otherwise add up over the cases, and the count of one would fail
    // from the second case on.
    capture_.sink().clear();
  }
}

TEST_F(Checker, AHangingCoreTimesOutAfterTenSecondsOnTheClock) {
  // exec puts sleep in the place of the shell, so the program under test is itself the one that
  // does not end.
  const std::string zip = core_zip(script("exec sleep 30"));
  serve(release_rules(kNewTag, zip));
  start();
  // Staged and started: the smoke test's limit is the one sleeper.
  ASSERT_TRUE(run_until(io_, [&] {
    // Waits until the core has really been started. Moving the clock before the limit is set would
    // not bring the timeout any closer.
    auto next = clock_.next_deadline();
    return clock_.sleepers() == 1 && next && *next == clock_.now() + 10s;
  }));
  // Reaches the limit at once, without ten real seconds. The checker then goes on to its usual
  // wait of an hour, for which settle() looks.
  clock_.advance(10s);
  settle();
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(
      got[1],
      R"({"event":"download","version":"v2099.1.1","bytes":)" + std::to_string(zip.size()) +
          R"(,"checksum_ok":true,"result":"the staged binary failed its smoke test: timed out"})");
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].field("error"), R"(SmokeTest("timed out"))");
  EXPECT_TRUE(fs::is_directory(app() / "versions/v2099.1.1.partial"));
  // The core that did not pass is removed, although its staging directory stays.
  EXPECT_FALSE(fs::exists(app() / "versions/v2099.1.1.partial/tessild-core"));
}

TEST_F(Checker, AFailedInstallationIsLoggedAndStagedAgainNextCycle) {
  const std::string zip = core_zip(script("exit 0"));
  serve(release_rules(kNewTag, zip));
  // A version directory that cannot be removed.
  fs::create_directories(app() / "versions/v2099.1.1/locked");
  // Removing a file needs write permission on its directory. With mode 0555 on "locked" this file
  // cannot be deleted, and so neither can the version directory.
  std::ofstream(app() / "versions/v2099.1.1/locked/f") << "x";
  fs::permissions(app() / "versions/v2099.1.1/locked", static_cast<fs::perms>(0555));
  {
    // A privileged user would pass over the directory's mode and the installation would succeed,
    // so such rights are given up for this block.
    testing::ScopedNoPermissionOverrides unprivileged;
    ASSERT_TRUE(unprivileged.dropped());
    start();
    settle();
    clock_.advance(3600s);
    settle();
  }
  // Makes the directory writable again so that the temporary directory can be removed at the end.
  fs::permissions(app() / "versions/v2099.1.1/locked", fs::perms::owner_all);
  const std::string staged = R"({"event":"download","version":"v2099.1.1","bytes":)" +
                             std::to_string(zip.size()) +
                             R"(,"checksum_ok":true,"result":"staged"})";
  const std::string apply =
      R"({"event":"apply","from":"v2026.11.10.1","to":"v2099.1.1","method":"next-launch",)"
      R"~("active_prompts":0,"result":"could not install: Permission denied (os error 13)"})~";
  EXPECT_EQ(lines(),
            (std::vector<std::string>{kCheckNewer, staged, apply, kCheckNewer, staged, apply}));
  auto warned = warnings();
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].field("error"), R"~(Stage(Io("Permission denied (os error 13)")))~");
  EXPECT_EQ(requests(archive_path()), 2);
  // A failed installation does not end the task, unlike a successful one, so the release is tried
  // again every hour.
  EXPECT_FALSE(checker_->task.is_finished());
}

// Failures before anything was downloaded verified no digest.
TEST_F(Checker, StagingRefusedBeforeTheDownloadVerifiedNoChecksum) {
  struct Case {
    const char* name;
    // Sets up the obstacle. The lock it returns has to be kept for the whole cycle; the case
    // without a lock returns nothing.
    std::function<std::optional<platform::FileLock>()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"lock held by another process",
       [&] {
         fs::create_directories(app() / "versions");
         auto held = platform::FileLock::try_lock(app() / "versions" / kStagingLockName);
         EXPECT_TRUE(held);
         return held ? std::optional<platform::FileLock>(std::move(*held)) : std::nullopt;
       },
       R"(Stage(Io("another tessild is staging an update")))"},
      {"versions directory cannot be made",
       [&] {
         fs::create_directories(app());
         // A plain file has the name of the directory, so creating anything below it fails with
         // error 20, "Not a directory".
         std::ofstream(app() / "versions") << "a file in the way";
         return std::optional<platform::FileLock>();
       },
       "Stage(Io(\"Not a directory (os error 20)\"))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(release_rules(kNewTag, core_zip(script("exit 0"))));
    // Arranged before the checker starts, because staging begins as soon as the check has found a
    // newer tag.
    auto held = c.arrange();
    start();
    settle();
    // The archive and its companion are good, but staging was refused first. No byte was read, and
    // so the checksum counts as not verified.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           kCheckNewer,
                           R"({"event":"download","version":"v2099.1.1","bytes":0,)"
                           R"("checksum_ok":false,"result":"could not stage the new binary"})"}));
    auto warned = warnings();
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("error"), c.error);
    checker_.reset();
    // Releases the lock before the directory that holds its file is removed.
    held.reset();
    idle();
    fs::remove_all(dir_ / "home");
    fs::remove_all(app());
    capture_.sink().clear();
  }
}

// The rename into place is the commit; a directory flush that fails after
// it is a warning, and the release counts as installed.
TEST_F(Checker, AFailedFlushAfterInstallingIsAWarningAndTheReleaseIsReady) {
  serve(release_rules(kNewTag, core_zip(script("exit 0"))));
  // Makes every flush of a directory report an input/output error, while the rename itself still
  // works.
  platform::testing::set_sync_directory_hook(
      [](const fs::path&) { return std::make_error_code(std::errc::io_error); });
  start();
  settle();
  // The hook is not part of the fixture, so it is taken out here; left in place it would go on
  // failing flushes in later tests.
  platform::testing::set_sync_directory_hook({});
  ASSERT_TRUE(checker_->task.is_finished());
  auto got = lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2],
            R"({"event":"apply","from":"v2026.11.10.1","to":"v2099.1.1","method":"next-launch",)"
            R"("active_prompts":0,"result":"installed for the next launch"})");
  auto flush = capture_.find(log::Level::Warn, "tessild::update",
                             "could not flush the versions directory after installing");
  ASSERT_EQ(flush.size(), 1u);
  EXPECT_EQ(flush[0].field("tag"), "v2099.1.1");
  EXPECT_NE(flush[0].field("error").value_or("").find("Input/output error"), std::string::npos);
  // The retry warning is absent: the failed flush has a message of its own and does not count as a
  // failed update.
  EXPECT_TRUE(warnings().empty());
  auto notice = checker_->ready.try_receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->installed_core, app() / "versions/v2099.1.1/tessild-core");
}

TEST_F(Checker, GitHubWithoutACompanionHasNoAssetEveryCycle) {
  auto ca = test_support::make_test_ca("tessild checker test CA");
  // The service is reached by address, so the certificate has to be valid for 127.0.0.1.
  auto server = test_support::make_server_cert(ca, {}, {"127.0.0.1"});
  std::ofstream(dir_ / "cert.pem") << server.cert;
  std::ofstream(dir_ / "key.pem") << server.key;
  const std::string name = release_archive_name(kNewTag);
  // Lists the archive but no ".sha256" file beside it. Without something to check the archive
  // against, the release counts as having no build.
  Json release = {
      {"tag_name", kNewTag},
      {"assets", Json::array({Json{{"name", name}, {"browser_download_url", "https://x/a"}}})}};
  // Starts the service without serve(), which would set a mirror as the source. The checker then
  // uses the GitHub path with the address given as api_url.
  fake_.emplace(
      test_support::FAKE_SERVICE_PROGRAM,
      test_support::FakeServiceOptions{
          .scenario = Json{{"rules", Json::array({Json{
                                         {"path", "/repos/" + std::string(release_repository()) +
                                                      "/releases/latest"},
                                         {"body", release.dump()}}})}},
          .cert_file = dir_ / "cert.pem",
          .key_file = dir_ / "key.pem"});
  // The test's own authority has to be handed over as a root, or the service's certificate would
  // not be accepted.
  start({.roots_pem = ca.cert, .api_url = fake_->url("")});
  settle();
  clock_.advance(3600s);
  settle();
  const std::string line =
      R"({"event":"check","current":"v2026.11.10.1","latest":"v2099.1.1","outcome":"no_asset"})";
  EXPECT_EQ(lines(), (std::vector<std::string>{line, line}));
  auto info = capture_.find(log::Level::Info, "tessild::update",
                            "newer tessild has no build for this platform");
  // One message for each of the two cycles, while the one about hourly checks below comes once,
  // when the checker starts.
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[1].field("tag"), "v2099.1.1");
  auto hourly =
      capture_.find(log::Level::Info, "tessild::update", "checking for tessild updates hourly");
  ASSERT_EQ(hourly.size(), 1u);
  EXPECT_EQ(hourly[0].field("source"), "GitHub");
  EXPECT_EQ(hourly[0].field("version"), "v2026.11.10.1");
}

TEST_F(Checker, SelfUpdateIsOffByTheSettingOrTheEnvironment) {
  EXPECT_FALSE(spawn(false));
  // Any value that is not blank, "0" or "false" turns updates off, so even "no" and "00" do.
  for (const char* value : {"1", "true", "yes", "no", "00", " TRUE "}) {
    ScopedEnv env("TESSILD_NO_UPDATE", value);
    EXPECT_FALSE(spawn()) << value;
    EXPECT_TRUE(update_turned_off(value)) << value;
  }
  auto off = capture_.find(log::Level::Info, "tessild::update", "self-update is off");
  // One for the setting and six for the values in the loop.
  ASSERT_EQ(off.size(), 7u);
  EXPECT_EQ(off[0].field("version"), "v2026.11.10.1");

  serve(Json::array({Json{{"path", "/m/latest.json"}, {"body", R"({"tag_name":"v2026.1.1"})"}}}));
  // "false" counts in any case, and a value of blanks alone is treated like an empty one.
  for (const char* value : {"0", "FALSE", "false", "False", "", "  \t"}) {
    ScopedEnv env("TESSILD_NO_UPDATE", value);
    EXPECT_FALSE(update_turned_off(value)) << value;
    auto checker = spawn();
    EXPECT_TRUE(checker) << value;
  }
  EXPECT_FALSE(update_turned_off(std::nullopt));
  // The secrets object wins over the variable.
  ScopedEnv secrets("APP_SECRETS_JSON", R"({"TESSILD_NO_UPDATE":"1"})");
  EXPECT_FALSE(spawn());
}

TEST_F(Checker, DroppingTheCheckerKillsTheSmokeTest) {
  // The script writes its own process number beside itself and then waits for a child in the
  // background, so there are two processes to get rid of.
  const std::string zip = core_zip(script("echo $$ > \"$(dirname \"$0\")/pid\"; sleep 30 & wait"));
  serve(release_rules(kNewTag, zip));
  start();
  const fs::path pid_file = app() / "versions/v2099.1.1.partial/pid";
  // The shell creates the file before it writes to it, so existence alone is not enough: the
  // number could still be missing.
  ASSERT_TRUE(run_until(io_, [&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
  pid_t group = std::stoi(read_file(pid_file));
  checker_.reset();
  ASSERT_TRUE(run_until(
      io_, [&] { return ::kill(-group, 0) != 0; }, 5s));
  EXPECT_EQ(errno, ESRCH);
  // The abort is no failed smoke test.
  idle();
  // Only the check was logged. The download gets no record because the cycle was cut off before it
  // had a result.
  EXPECT_EQ(lines(), std::vector<std::string>{kCheckNewer});
  EXPECT_TRUE(warnings().empty());
}

TEST_F(Checker, TwoCheckersStageOneTagOneAfterTheOther) {
  const fs::path flag = dir_ / "go";
  // The core runs until the "go" file exists. This keeps the first checker in its smoke test, with
  // the staging lock held, for as long as the test needs.
  const std::string core = script("while [ ! -e '" + flag.string() + "' ]; do sleep 0.02; done");
  serve(release_rules(kNewTag, core_zip(core)));
  start();
  auto second = spawn();
  ASSERT_TRUE(second);
  // The warning shows that one checker has met the other's lock. Only then is the flag written,
  // otherwise the first might finish too early for the two to meet.
  ASSERT_TRUE(run_until(io_, [&] { return !warnings().empty(); }));
  std::ofstream(flag) << "";
  // Which of the two gets the lock first is open, so either may be the one that finishes.
  ASSERT_TRUE(
      run_until(io_, [&] { return checker_->task.is_finished() || second->task.is_finished(); }));
  auto warned = warnings();
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), R"(Stage(Io("another tessild is staging an update")))");
  EXPECT_EQ(read_file(app() / "versions/v2099.1.1/tessild-core"), core);
  auto first = take_update_notice(checker_);
  auto other = take_update_notice(second);
  // One notice joined with an empty text gives the tag exactly once. Two notices would give it
  // twice, and none would give nothing.
  EXPECT_EQ(first.value_or("") + other.value_or(""), kNewTag);
}

TEST_F(Checker, TheControlPanelTakesTheNoticeOnce) {
  serve(release_rules(kNewTag, core_zip(script("exit 0"))));
  start();
  // Nothing has been staged yet, so there is no notice, and the checker must be left running.
  EXPECT_EQ(take_update_notice(checker_), std::nullopt);
  EXPECT_TRUE(checker_);
  settle();
  EXPECT_EQ(take_update_notice(checker_), std::string(kNewTag));
  // Taking the notice also releases the checker, and asking again with none left simply gives
  // nothing.
  EXPECT_FALSE(checker_);
  EXPECT_EQ(take_update_notice(checker_), std::nullopt);

  // A checker whose task went without a notice is released too.
  start();
  // The task ends without ever sending a notice. Keeping such a checker would mean asking it again
  // without end.
  checker_->task.abort();
  ASSERT_TRUE(run_until(io_, [&] { return checker_->task.is_finished(); }));
  EXPECT_EQ(take_update_notice(checker_), std::nullopt);
  EXPECT_FALSE(checker_);
}

// The whole road: a checker program beside the launcher installs the
// release of a directory mirror; the launcher then hands over to it.
TEST(CheckerEndToEnd, TheLauncherHandsOverToTheInstalledRelease) {
  testing::TempDir dir;
  // Both programs have to be in one directory, because the checker installs under "versions"
  // beside its own executable and the launcher looks there.
  dir.program("L/tessild", TESSILD_PROGRAM);
  dir.program("L/checker", UPDATE_CHECKER);
  const std::string zip =
      make_zip({{"tessild", read_file(UPDATE_FAKE_CORE), ZipEntry::Type::File, true}});
  // Here the source is a plain directory with the same three files that the fake service offers in
  // the tests above.
  dir.file("mirror/latest.json", R"({"tag_name":"v2099.1.1"})");
  dir.file("mirror/" + release_archive_name(kNewTag), zip);
  dir.file("mirror/" + release_archive_name(kNewTag) + ".sha256", testing::checksum_file(zip));

  // Both switches are passed as empty, and an empty TESSILD_NO_UPDATE leaves updates on.
  auto checked = testing::run(
      dir / "L/checker", {},
      {"HOME=" + (dir / "home").string(), "TESSILD_UPDATE_SOURCE=" + (dir / "mirror").string(),
       "TESSILD_NO_UPDATE=", "APP_SECRETS_JSON="});
  const fs::path installed = dir / "L/versions/v2099.1.1/tessild-core";
  ASSERT_EQ(checked.code, 0) << checked.err;
  EXPECT_EQ(checked.out, "ready v2099.1.1 " + installed.string() + "\n");

  // The fake core prints its path and arguments and ends with the status it is given. Status 7 and
  // the three arguments therefore show that the launcher passes both through unchanged.
  auto launched = testing::run(dir / "L/tessild", {"--version", "a", "b"}, {"FAKE_CORE_STATUS=7"});
  EXPECT_TRUE(launched.exited);
  EXPECT_EQ(launched.code, 7);
  EXPECT_EQ(launched.out, "core " + installed.string() + "\narg[--version]\narg[a]\narg[b]\n");
}

}  // namespace
}  // namespace tessild::update
