// Staging and installation: the published digest, taking the core out of
// the archive, the smoke test and the move into place.
#include "update/staging.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <clocale>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/clock.hpp"
#include "platform/files.hpp"
#include "support/real_time.hpp"
#include "update/install_layout.hpp"
#include "update/versions.hpp"
#include "update/zip_fixture.hpp"

namespace tessild::update {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::make_zip;
using testing::read_file;
using testing::script;
using testing::ZipEntry;
using Kind = InstallError::Kind;

// The table below builds its inputs from this value, and the KnownDigests test pins it to a
// written-out literal.
const std::string kDigest = sha256_hex("abc");  // ba7816bf…

// The first word must be exactly 64 hex digits in either case and comes back in lower case. What
// follows it is ignored, even bytes that are not UTF-8, while a label in front makes the text
// malformed.
TEST(PublishedDigest, FirstWordOfTheFile) {
  std::string upper = kDigest;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The near misses are 63 digits (the first one cut off), 65 digits (a 0 added) and 64 characters
  // whose last, g, is not hexadecimal.
  const std::pair<std::string, bool> cases[] = {
      {kDigest + "  tessild.zip\n", true},
      {kDigest, true},
      {"\n\n \t" + kDigest + "\n", true},
      {upper + "  tessild.zip", true},
      {"\u00a0" + kDigest, true},  // no-break space is white space
      {kDigest + "  \xff\xfe not UTF-8\n", true},
      {"", false},
      {"  \n\t ", false},
      {kDigest.substr(1), false},
      {kDigest + "0", false},
      {"sha256:" + kDigest, false},
      {"\xef\xbb\xbf" + kDigest, false},  // a byte-order mark is no white space
      {"SHA256 (tessild.zip) = " + kDigest, false},
      {std::string(63, 'a') + "g", false},
  };
  for (const auto& [text, ok] : cases) {
    auto digest = published_digest(text);
    if (ok) {
      ASSERT_TRUE(digest) << text;
      EXPECT_EQ(*digest, kDigest) << text;
    } else {
      ASSERT_FALSE(digest) << text;
      EXPECT_EQ(digest.error().kind(), Kind::MalformedChecksum) << text;
    }
  }
}

// Written-out literals check the hash independently; other tests here compare sha256_hex with its
// own output.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(kDigest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// checksum_verified tells whether the digest had already matched when the update failed. A failure
// wrapped by extraction() counts as verified unless it is one of the two checksum kinds, because
// the digest is compared before the archive is opened. The same kind of error put directly into
// Stage stays unverified.
TEST(UpdateFailureStage, TextsVerificationAndDiagnosticForms) {
  using F = UpdateFailureStage;
  struct Case {
    F failure;
    std::string text;
    bool verified;
    std::string debug;
  };
  // The permission case uses the raw string delimiter ~ because its text holds a closing
  // parenthesis followed by a quote, which would end a plain R"( string early.
  const Case cases[] = {
      {F{F::Fetch{ReleaseSourceError::http("404 Not Found from x")}},
       "could not read the release source", false, R"(Fetch(Http("404 Not Found from x")))"},
      {F{F::Stage{InstallError::malformed_checksum()}}, "could not stage the new binary", false,
       "Stage(MalformedChecksum)"},
      {F{F::Stage{InstallError::checksum_mismatch("aa", "bb")}}, "could not stage the new binary",
       false, R"(Stage(ChecksumMismatch { published: "aa", downloaded: "bb" }))"},
      {F::extraction(InstallError::malformed_checksum()), "could not stage the new binary", false,
       "Stage(MalformedChecksum)"},
      {F::extraction(InstallError::checksum_mismatch("aa", "bb")), "could not stage the new binary",
       false, R"(Stage(ChecksumMismatch { published: "aa", downloaded: "bb" }))"},
      {F::extraction(InstallError::missing_executable()), "could not stage the new binary", true,
       "Stage(MissingExecutable)"},
      {F::extraction(InstallError::zip("Unrecognized archive format")),
       "could not stage the new binary", true, R"(Stage(Zip("Unrecognized archive format")))"},
      {F::extraction(InstallError::io("Permission denied (os error 13)")),
       "could not stage the new binary", true, R"~(Stage(Io("Permission denied (os error 13)")))~"},
      // Before any digest was compared: the staging lock, the directory.
      {F{F::Stage{InstallError::io("another tessild is staging an update")}},
       "could not stage the new binary", false,
       R"(Stage(Io("another tessild is staging an update")))"},
      {F{F::SmokeTest{"timed out"}}, "the staged binary failed its smoke test: timed out", true,
       R"(SmokeTest("timed out"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure.what(), c.text);
    EXPECT_EQ(c.failure.checksum_verified(), c.verified) << c.debug;
    EXPECT_EQ(c.failure.debug_text(), c.debug);
  }
}

// Every path below the root with its contents, links as their targets.
std::string tree(const fs::path& root) {
  std::ostringstream out;
  // The iterator lists directory links without entering them. Its order is unspecified, so compare
  // results for an unchanged tree or for one with a single entry per level.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out << fs::relative(e.path(), root).string();
    // Links are tested first because is_regular_file follows them and would print the target's
    // contents instead.
    if (e.is_symlink()) {
      out << " -> " << fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      out << " = " << in.rdbuf();
    }
    out << "\n";
  }
  return out.str();
}

// Extracts archives into a temporary directory. The executable's path merely fixes where versions/
// goes: the file itself is not created, and the staged core lands in a .partial directory beside
// it.
class Extraction : public ::testing::Test {
 protected:
  fs::path exe() const { return dir_ / "app/tessild"; }
  fs::path staged() const { return dir_ / "app/versions/v2099.1.1.partial/tessild-core"; }
  std::expected<fs::path, InstallError> extract(const std::string& zip,
                                                std::uint64_t limit = kCoreMaxBytes) {
    // The checksum text is made from the archive under test, so the digest matches and the outcome
    // depends on the archive's contents alone. A test of a mismatch has to call
    // extract_core_binary directly.
    return extract_core_binary(exe(), zip, testing::checksum_file(zip), "v2099.1.1", limit);
  }

  testing::TempDir dir_;
};

// Runs once with stored and once with deflated data. The ../tessild entry is a decoy with the
// right file name: taking it would give the contents "outside" or a file in the wrong place.
TEST_F(Extraction, TheRootEntryBecomesAnExecutableStagedCore) {
  for (bool deflate : {false, true}) {
    // The 5000 equal bytes give the deflated pass something to compress and make a shortened copy
    // show up.
    const std::string core = script("echo v2099.1.1") + std::string(5000, '#');
    auto zip = make_zip({{"README", "read me"},
                         {"../tessild", "outside", ZipEntry::Type::File, deflate},
                         {"tessild", core, ZipEntry::Type::File, deflate}});
    auto path = extract(zip);
    // The text after << is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(path) << path.error().debug_text();
    EXPECT_EQ(*path, staged());
    EXPECT_EQ(read_file(staged()), core);
    struct stat st {};
    ASSERT_EQ(::stat(staged().c_str(), &st), 0);
    // The mask 07777 keeps the set-id and sticky bits in the comparison, so a stray one fails the
    // test too.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The whole tree is compared, so a leftover temporary file or an unpacked README would fail.
    // Each level has one entry, which fixes the order.
    EXPECT_EQ(tree(dir_ / "app"),
              "versions\nversions/v2099.1.1.partial\n"
              "versions/v2099.1.1.partial/tessild-core = " +
                  core + "\n");
    // The second pass must start without a staged core, or it would test replacement instead.
    fs::remove_all(dir_ / "app");
  }
}

TEST_F(Extraction, ANonAsciiNameBesideTheCoreIsNoFault) {
  // Written with the UTF-8 flag, read back under the C locale, where the
  // reader cannot convert that name and warns.
  std::string zip;
  {
    // The name is copied because a later setlocale call may overwrite the string that the returned
    // pointer refers to.
    std::string before = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    zip = make_zip({{"docs/\xc3\x9c.txt", "notes"}, {"tessild", "core"}});
    std::setlocale(LC_CTYPE, before.c_str());
  }
  std::string before = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C");
  // The locale is process-wide and a failed ASSERT leaves the test at once, so it is put back
  // before the result is checked.
  auto path = extract(zip);
  std::setlocale(LC_CTYPE, before.c_str());
  ASSERT_TRUE(path) << path.error().debug_text();
  EXPECT_EQ(read_file(staged()), "core");
}

TEST_F(Extraction, ArchivesWithoutOneRegularRootEntryWriteNothing) {
  // The absolute name points into the temporary directory, so an extraction that followed it would
  // show in the tree comparison.
  const std::string abs = (dir_.path() / "tessild").string();
  auto bad_crc = make_zip({{"tessild", "0123456789 the core"}});
  // Flipping the lowest bit turns the t of "the core" (0x74) into u (0x75), while the recorded CRC
  // still belongs to the old data.
  bad_crc[bad_crc.find("the core")] ^= 1;  // stored, so the data lies open
  std::string unknown_method = make_zip({{"tessild", "core"}});
  // Method 77 in the local header and the central directory.
  for (std::string sig : {std::string("PK\3\4"), std::string("PK\1\2")}) {
    // The compression method is a little-endian 16-bit field, 8 bytes into a local header and 10
    // into a central one. The third signature byte tells them apart. Both are changed so that the
    // two headers agree.
    auto at = unknown_method.find(sig);
    unknown_method[at + (sig[2] == 3 ? 8 : 10)] = 77;
  }
  struct Case {
    const char* name;
    std::string zip;
    Kind kind;
    // An empty message matches any error text, since find("") returns 0; those cases are judged by
    // kind alone.
    std::string message;  // a part of it
    std::uint64_t limit = kCoreMaxBytes;
  };
  // The limit applies to the unpacked size: 17 bytes against 16, and 65536 bytes against 4096
  // although their deflated form is far smaller than that. A second tessild entry is refused even
  // when the first would do, so the order of entries cannot choose the core.
  const Case cases[] = {
      {"in a folder", make_zip({{"bin/tessild", "x"}}), Kind::MissingExecutable, ""},
      {"other case", make_zip({{"Tessild", "x"}, {"TESSILD", "x"}}), Kind::MissingExecutable, ""},
      {"parent", make_zip({{"../tessild", "x"}}), Kind::MissingExecutable, ""},
      {"absolute", make_zip({{abs, "x"}}), Kind::MissingExecutable, ""},
      {"dot", make_zip({{"./tessild", "x"}}), Kind::MissingExecutable, ""},
      {"empty zip", make_zip({}), Kind::MissingExecutable, ""},
      {"not a zip", "just some text", Kind::Zip, "Unrecognized archive format"},
      {"encrypted", make_zip({{"tessild", "core"}}, {.encrypt = true}), Kind::Zip, "encrypted"},
      {"unknown method", unknown_method, Kind::Zip, "compression method"},
      {"link", make_zip({{"tessild", "/bin/sh", ZipEntry::Type::Link}}), Kind::Zip,
       "the tessild entry is not a regular file"},
      // A directory is stored as "tessild/".
      {"directory", make_zip({{"tessild", "", ZipEntry::Type::Dir}}), Kind::MissingExecutable, ""},
      {"two", make_zip({{"tessild", "a"}, {"tessild", "b"}}), Kind::Zip,
       "the archive holds more than one tessild entry"},
      {"file and link", make_zip({{"tessild", "a"}, {"tessild", "/bin/sh", ZipEntry::Type::Link}}),
       Kind::Zip, "the archive holds more than one tessild entry"},
      {"bad CRC", bad_crc, Kind::Io, "CRC"},
      {"over the limit", make_zip({{"tessild", std::string(17, 'x')}}), Kind::Io,
       "the tessild entry is larger than", 16},
      {"deflated over the limit",
       make_zip({{"tessild", std::string(1 << 16, 'x'), ZipEntry::Type::File, true}}), Kind::Io,
       "the tessild entry is larger than", 1 << 12},
  };
  // An existing file makes unwanted removals visible as well as writes. The comparison covers the
  // directory above app too, where ../ and absolute names could land.
  dir_.file("app/keep", "k");
  const std::string before = tree(dir_.path());
  for (const auto& c : cases) {
    auto path = extract(c.zip, c.limit);
    ASSERT_FALSE(path) << c.name;
    EXPECT_EQ(path.error().kind(), c.kind) << c.name << ": " << path.error().debug_text();
    EXPECT_NE(path.error().what().find(c.message), std::string::npos)
        << c.name << ": " << path.error().what();
    EXPECT_EQ(tree(dir_.path()), before) << c.name;
  }
}

// The published digest is given in upper case and must be reported in lower case, in the same form
// as the downloaded one.
TEST_F(Extraction, ADigestOfAnotherFileIsAMismatchInLowerCase) {
  auto zip = make_zip({{"tessild", "core"}});
  std::string upper = sha256_hex("other");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto path = extract_core_binary(exe(), zip, upper + "  x.zip\n", "v2099.1.1");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().kind(), Kind::ChecksumMismatch);
  EXPECT_EQ(path.error().message(), sha256_hex("other"));
  EXPECT_EQ(path.error().downloaded(), sha256_hex(zip));
  // Not even the parent directory exists: the digest is compared before anything is created.
  EXPECT_FALSE(fs::exists(dir_ / "app"));
}

TEST_F(Extraction, ALeftoverStagedCoreIsReplaced) {
  // The old contents are longer, so writing over them without truncating would leave a tail
  // behind.
  dir_.file("app/versions/v2099.1.1.partial/tessild-core", "old and longer than the new one");
  // Without write permission the old file cannot simply be reopened by an ordinary user; it has to
  // be removed and made anew, which also gives it the new mode.
  fs::permissions(staged(), fs::perms::owner_read);
  auto path = extract(make_zip({{"tessild", "new"}}));
  ASSERT_TRUE(path) << path.error().debug_text();
  EXPECT_EQ(read_file(staged()), "new");
  EXPECT_EQ(fs::status(staged()).permissions(), static_cast<fs::perms>(0755));
}

TEST_F(Extraction, AStagedCoreThatCannotBeRemovedIsAnIoError) {
  // A process privileged to override file modes would still succeed, so the body runs inside this
  // helper.
  testing::run_without_permission_overrides([this] {
    dir_.file("app/versions/v2099.1.1.partial/tessild-core", "old");
    // Removing a file needs write permission on its directory, not on the file; 0555 takes that
    // away.
    fs::permissions(staged().parent_path(), static_cast<fs::perms>(0555));
    auto path = extract(make_zip({{"tessild", "new"}}));
    // Restored before the assertions, so the tree can be removed even if one of them fails.
    fs::permissions(staged().parent_path(), fs::perms::owner_all);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().kind(), Kind::Io);
    EXPECT_EQ(path.error().what(), "Permission denied (os error 13)");
    EXPECT_EQ(read_file(staged()), "old");
  });
}

// Runs the smoke test of a file written as the staged core.
class SmokeTest : public ::testing::Test {
 protected:
  // Each call rewrites the same path, so a case must be finished before the next core is written.
  // The execute bits are needed for the start to get as far as the contents.
  fs::path core(std::string_view content) {
    dir_.file("tessild-core", content);
    fs::permissions(dir_ / "tessild-core", static_cast<fs::perms>(0755));
    return dir_ / "tessild-core";
  }
  std::expected<void, SmokeTestError> smoke(const fs::path& path) {
    return test_support::run(io_, smoke_test(path, async::real_clock()));
  }

  asio::io_context io_;
  testing::TempDir dir_;
};

TEST_F(SmokeTest, ExitStatusesAndStartFailures) {
  // An empty failure means the test must pass. The first script succeeds only when --version is
  // its one argument. The second writes to standard error, which must not appear in the message.
  // The last is executable but has no interpreter line, so the start itself fails.
  const std::pair<std::string, std::string> cases[] = {
      {script("test \"$1\" = --version && test $# = 1 && echo v2099.1.1"), ""},
      {script("echo chatty >&2; exit 1"), "exited with exit code: 1"},
      {script("kill -SEGV $$"), "exited with signal: 11 (SIGSEGV)"},
      {"just text, no program\n", "Exec format error (os error 8)"},
  };
  for (const auto& [content, failure] : cases) {
    auto result = smoke(core(content));
    if (failure.empty()) {
      EXPECT_TRUE(result) << result.error().what();
    } else {
      ASSERT_FALSE(result) << failure;
      EXPECT_EQ(result.error().what(), failure);
    }
  }
  auto missing = smoke(dir_ / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), SmokeTestError::Kind::NotStarted);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing.error().what(), "No such file or directory (os error 2)");
}

TEST_F(SmokeTest, AHangingCoreTimesOutOnTheClockAndItsGroupIsKilled) {
  async::ManualClock clock;
  // The shell records its own pid, which is also its group's number, and leaves a sleep running in
  // the background. Killing the shell alone would therefore not empty the group.
  auto path = core(script("echo $$ > \"$(dirname \"$0\")/pid\"; sleep 30 & wait"));
  // The outer optional stays empty until the coroutine ends, which tells "still running" apart
  // from a failure.
  std::optional<std::expected<void, SmokeTestError>> result;
  asio::co_spawn(
      io_, [&]() -> asio::awaitable<void> { result = co_await smoke_test(path, clock); },
      asio::detached);
  // The clock may move only once the timeout is waiting on it. The shell creates the pid file
  // before filling it, so its size is checked as well.
  ASSERT_TRUE(test_support::run_until(io_, [&] {
    return clock.sleepers() == 1 && fs::exists(dir_ / "pid") && fs::file_size(dir_ / "pid") > 0;
  }));
  // 9999 ms must not end the test and one more must, which fixes the limit at exactly ten seconds.
  // poll() runs what is ready without blocking.
  clock.advance(9999ms);
  io_.poll();
  EXPECT_FALSE(result);
  clock.advance(1ms);
  ASSERT_TRUE(test_support::run_until(io_, [&] { return result.has_value(); }));
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind(), SmokeTestError::Kind::TimedOut);
  EXPECT_EQ(result->error().what(), "timed out");
  pid_t group = std::stoi(read_file(dir_ / "pid"));
  // The sleeping member may linger a moment as a zombie of init.
  ASSERT_TRUE(test_support::run_until(
      io_, [&] { return ::kill(-group, 0) != 0; }, 5s));
  // ESRCH means no member of the group is left; another error, such as a refused permission, would
  // also have ended the wait.
  EXPECT_EQ(errno, ESRCH);
}

// A core still open for writing cannot start; each new try waits 50 ms on
// the clock, five times at most.
TEST_F(SmokeTest, ABusyCoreIsTriedAgainEveryFiftyMillisecondsOnTheClock) {
  // With 1, the second try starts the core; with 5, the sixth does. With 6 the writer is still
  // open at the sixth try, whose error becomes the result.
  const struct {
    int pauses_busy;  // pauses after which the writer lets go; 6: never
    std::string failure;
  } cases[] = {{1, ""}, {5, ""}, {6, "Text file busy (os error 26)"}};
  for (const auto& c : cases) {
    async::ManualClock clock;
    auto path = core(script("exit 0"));
    // Append mode opens the script for writing without emptying it. The optional lets the loop
    // close the file at a chosen pause.
    std::optional<std::ofstream> writer(std::in_place, path, std::ios::app);
    std::optional<std::expected<void, SmokeTestError>> result;
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { result = co_await smoke_test(path, clock); },
        asio::detached);
    for (int pause = 1; pause <= std::min(c.pauses_busy, 5); ++pause) {
      // A result also ends this wait, so a smoke test that gives up early fails at the next line
      // with the pause number.
      ASSERT_TRUE(test_support::run_until(
          io_, [&] { return clock.sleepers() == 1 || result.has_value(); }));
      ASSERT_FALSE(result) << "ended before pause " << pause;
      EXPECT_EQ(clock.next_deadline(), clock.now() + 50ms);
      // The writer closes before the clock moves, so the try that this pause leads to finds the
      // file free.
      if (pause == c.pauses_busy) writer.reset();
      clock.advance(50ms);
    }
    ASSERT_TRUE(test_support::run_until(io_, [&] { return result.has_value(); })) << c.pauses_busy;
    if (c.failure.empty()) {
      EXPECT_TRUE(*result) << c.pauses_busy << ": " << result->error().what();
    } else {
      ASSERT_FALSE(*result);
      EXPECT_EQ(result->error().what(), c.failure);
    }
  }
}

TEST(InstallStagedVersion, ReplacesWhatIsThereAndReportsARenameFailure) {
  testing::TempDir dir;
  const fs::path versions = dir / "versions";
  dir.file("versions/v2099.1.1.partial/tessild-core", "new");
  dir.file("versions/v2099.1.1/tessild-core", "old");
  // A file that the new version lacks shows whether the old directory is replaced whole or merged
  // into.
  dir.file("versions/v2099.1.1/extra/file", "old");
  auto installed = install_staged_version(versions, "v2099.1.1");
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(installed->core, versions / "v2099.1.1/tessild-core");
  EXPECT_FALSE(installed->sync_error);
  // The .partial name is gone as well: the staged directory was moved, not copied.
  EXPECT_EQ(tree(versions), "v2099.1.1\nv2099.1.1/tessild-core = new\n");

  dir.file("versions/v2099.2.1.partial/tessild-core", "new");
  // The link's target does not exist, so a check that follows links would find nothing in the way,
  // yet a directory cannot be renamed over a link.
  dir.link("versions/v2099.2.1", dir / "gone");
  installed = install_staged_version(versions, "v2099.2.1");
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(read_file(installed->core), "new");
  EXPECT_FALSE(fs::is_symlink(versions / "v2099.2.1"));

  // Nothing was staged under this version, so the rename has no source.
  installed = install_staged_version(versions, "v2099.3.1");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), std::errc::no_such_file_or_directory);
}

// The rename is the commit: a directory that cannot be flushed after it
// still holds the installed version.
TEST(InstallStagedVersion, AFailedFlushAfterTheRenameStillInstalls) {
  testing::TempDir dir;
  const fs::path versions = dir / "versions";
  dir.file("versions/v2099.1.1.partial/tessild-core", "new");
  std::vector<fs::path> flushed;
  // The hook stands in for the directory flush: it records the path and reports an error.
  platform::testing::set_sync_directory_hook([&](const fs::path& d) {
    flushed.push_back(d);
    return std::make_error_code(std::errc::io_error);
  });
  auto installed = install_staged_version(versions, "v2099.1.1");
  // Cleared before the assertions, because the hook refers to a local vector and a failed ASSERT
  // would leave the test with it still set.
  platform::testing::set_sync_directory_hook({});
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(read_file(installed->core), "new");
  EXPECT_EQ(installed->sync_error, std::make_error_code(std::errc::io_error));
  // One flush, of the directory whose entries the rename changed.
  EXPECT_EQ(flushed, std::vector<fs::path>{versions});
}

}  // namespace
}  // namespace tessild::update
