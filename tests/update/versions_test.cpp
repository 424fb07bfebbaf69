/*
 * Checks how versioned installs are located, chosen and pruned, using plain paths for the path
 * helpers and real directory trees under a TempDir for the rest. Larger trees are written as lists
 * of Entry values that build() turns into files, directories and links before the tested call runs
 * on the root's versions directory. Results are judged by the returned path, the names left on
 * disk or the captured log records.
 */
#include "update/versions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "support/log_capture.hpp"
#include "update/install_layout.hpp"

namespace tessild::update {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// A core two levels below a directory named versions maps to that directory; every other row gets
// a versions directory beside the executable. Paths compare element by element, so "./versions"
// for a bare name is not equal to "versions".
TEST(VersionsDir, OfLauncherCoreAndOtherFiles) {
  const std::vector<std::pair<fs::path, fs::path>> cases = {
      {"/app/versions/v2026.12.1/tessild-core", "/app/versions"},
      {"/app/tessild", "/app/versions"},
      {"/app/tessild-core", "/app/versions"},
      // Both names compare case-sensitively.
      {"/app/versions/v2026.12.1/TESSILD-CORE", "/app/versions/v2026.12.1/versions"},
      {"/app/Versions/v2026.12.1/tessild-core", "/app/Versions/v2026.12.1/versions"},
      {"versions/v1/tessild-core", "versions"},
      {"tessild", "./versions"},
  };
  for (const auto& [exe, dir] : cases) EXPECT_EQ(versions_dir(exe), dir) << exe;
}

// The suffix keeps a staged core out of use: the tests below expect .partial directories to be
// neither chosen nor pruned.
TEST(VersionsDir, StagedCoreSitsInTheTagsPartialDirectory) {
  EXPECT_EQ(staged_core_path("/app/versions", "v2026.12.1"),
            fs::path("/app/versions/v2026.12.1.partial/tessild-core"));
}

// One entry of a layout: a file, a directory, or a link to a target that is
// relative to the layout's root.
struct Entry {
  enum Kind { File, Dir, Link } kind;
  std::string path;
  std::string target = {};
};

// A link's target is joined to the root but need not exist, which is how a case gets a dangling
// link.
void build(const TempDir& root, const std::vector<Entry>& layout) {
  for (const auto& e : layout) {
    switch (e.kind) {
      case Entry::File:
        root.file(e.path);
        break;
      case Entry::Dir:
        root.dir(e.path);
        break;
      case Entry::Link:
        root.link(e.path, root / e.target);
        break;
    }
  }
}

TEST(FindNewestInstalledCore, TakesTheGreatestVersionHoldingACoreFile) {
  struct Case {
    std::string name;
    std::vector<Entry> layout;
    std::optional<std::string> chosen;  // the version directory
  };
  // In "nothing qualifies" each entry fails for its own reason, such as a core that is a directory
  // or a capital V. In "numbers, not text", v2026.9.30.9 would win as text because 9 sorts after
  // 1, but month 11 beats 9, and the fourth number then puts v2026.11.10.1 above v2026.11.10.
  const std::vector<Case> cases = {
      {"empty", {{Entry::Dir, "versions"}}, std::nullopt},
      {"nothing qualifies",
       {{Entry::File, "versions/v2027.1.1.partial/tessild-core"},
        {Entry::Dir, "versions/v2026.12.1"},
        {Entry::Dir, "versions/v2026.12.2/tessild-core"},
        {Entry::File, "versions/v2026.12.3"},
        {Entry::File, "versions/latest/tessild-core"},
        {Entry::File, "versions/V2026.12.4/tessild-core"},
        {Entry::File, "versions/v2026.12.5/TESSILD-CORE"},
        {Entry::Link, "versions/v2026.12.6/tessild-core", "missing"},
        {Entry::File, "versions/\xff\xfe/tessild-core"}},  // not UTF-8
       std::nullopt},
      {"numbers, not text",
       {{Entry::File, "versions/v2026.2.1/tessild-core"},
        {Entry::File, "versions/v2026.11.10/tessild-core"},
        {Entry::File, "versions/v2026.11.10.1/tessild-core"},
        {Entry::File, "versions/v2026.9.30.9/tessild-core"}},
       "v2026.11.10.1"},
      {"newer entries without a core are passed over",
       {{Entry::File, "versions/v2026.11.10/tessild-core"},
        {Entry::Dir, "versions/v2026.12.1"},
        {Entry::File, "versions/v2027.1.1.partial/tessild-core"}},
       "v2026.11.10"},
      {"a linked core counts",
       {{Entry::File, "elsewhere/core"},
        {Entry::File, "versions/v2026.11.10/tessild-core"},
        {Entry::Link, "versions/v2026.12.1/tessild-core", "elsewhere/core"}},
       "v2026.12.1"},
  };
  for (const auto& c : cases) {
    // A fresh root for each case keeps one layout's versions from being found in the next.
    TempDir root;
    build(root, c.layout);
    auto found = find_newest_installed_core(root / "versions");
    if (!c.chosen) {
      EXPECT_FALSE(found) << c.name;
      continue;
    }
    // Stops the whole test on failure, since the next lines dereference the result.
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->path, root / "versions" / *c.chosen / "tessild-core") << c.name;
    EXPECT_EQ(found->version, *parse_version_tag(*c.chosen)) << c.name;
  }
}

TEST(FindNewestInstalledCore, MissingDirectoryGivesNothing) {
  TempDir root;
  EXPECT_FALSE(find_newest_installed_core(root / "versions"));
  // Now the path exists but is a regular file, so it cannot be listed either.
  root.file("versions");
  EXPECT_FALSE(find_newest_installed_core(root / "versions"));
}

// v2026.01.05 and v2026.1.5 parse to the same version, so listing order breaks the tie. That order
// is unspecified, so the test reads it from the directory itself and relies on a second listing of
// the unchanged tree giving the same order.
TEST(FindNewestInstalledCore, OfTwoSpellingsTheOneListedLaterWins) {
  TempDir root;
  root.file("versions/v2026.01.05/tessild-core");
  root.file("versions/v2026.1.5/tessild-core");
  root.file("versions/v2025.12.31/tessild-core");
  std::string last;
  for (const auto& e : fs::directory_iterator(root / "versions")) {
    std::string name = e.path().filename().string();
    if (name != "v2025.12.31") last = name;
  }
  auto found = find_newest_installed_core(root / "versions");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, root / "versions" / last / "tessild-core");
}

TEST(PruneOldVersions, RemovesOtherVersionsAndKeepsEverythingElse) {
  TempDir root;
  build(root, {
                  {Entry::File, "versions/v2026.11.10/tessild-core"},
                  {Entry::File, "versions/v2026.11.10.1/tessild-core"},
                  {Entry::File, "versions/v2026.11.10.1/nested/deeper/file"},
                  {Entry::File, "versions/v2026.12.1/tessild-core"},
                  {Entry::File, "versions/v2026.12.01.0/tessild-core"},
                  {Entry::Dir, "versions/v2027.1.1"},   // newer, no core
                  {Entry::File, "versions/v2025.1.1"},  // a file named as a version
                  {Entry::File, "versions/v2027.1.1.partial/tessild-core"},
                  {Entry::File, "versions/notes.txt"},
                  {Entry::Dir, "versions/latest"},
                  {Entry::File, "versions/\xffv2026.1.1/tessild-core"},  // not UTF-8
              });
  prune_old_versions(root / "versions", *parse_version_tag("v2026.12.1"));
  EXPECT_EQ(root.names("versions"),
            (std::set<std::string>{"v2026.12.1", "v2026.12.01.0", "v2027.1.1.partial", "notes.txt",
                                   "latest", "\xffv2026.1.1"}));
  EXPECT_TRUE(fs::exists(root / "versions/v2026.12.1/tessild-core"));
}

// Following either directory link while deleting would empty outside/precious, so the targets are
// checked as well as the names.
TEST(PruneOldVersions, RemovesLinksWithoutFollowingThem) {
  TempDir root;
  root.file("outside/precious/file");
  root.file("outside/also-precious");
  root.file("versions/v2026.12.1/tessild-core");
  // An old version that is itself a link, and one holding links out.
  root.link("versions/v2026.11.1", root / "outside/precious");
  root.file("versions/v2026.11.2/tessild-core");
  root.link("versions/v2026.11.2/dir-link", root / "outside/precious");
  root.link("versions/v2026.11.2/file-link", root / "outside/also-precious");

  prune_old_versions(root / "versions", *parse_version_tag("v2026.12.1"));

  EXPECT_EQ(root.names("versions"), (std::set<std::string>{"v2026.12.1"}));
  EXPECT_TRUE(fs::exists(root / "outside/precious/file"));
  EXPECT_TRUE(fs::exists(root / "outside/also-precious"));
}

void check_failed_removal_is_logged() {
  TempDir root;
  root.file("versions/v2026.12.1/tessild-core");
  root.file("versions/v2026.11.1/locked/tessild-core");
  root.file("versions/v2026.11.2/tessild-core");
  // Without write permission on this directory its file cannot be unlinked, so v2026.11.1 has to
  // survive while v2026.11.2 still goes.
  fs::permissions(root / "versions/v2026.11.1/locked",
                  fs::perms::owner_read | fs::perms::owner_exec);
  test_support::ScopedCapture capture("debug");

  prune_old_versions(root / "versions", *parse_version_tag("v2026.12.1"));

  EXPECT_EQ(root.names("versions"), (std::set<std::string>{"v2026.11.1", "v2026.12.1"}));
  auto records = capture.find(log::Level::Debug, "tessild::update::versions",
                              "could not prune an old tessild version");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].field("folder"), (root / "versions/v2026.11.1").string());
  EXPECT_TRUE(records[0].field("error").has_value());
}

// The superuser bypasses permission bits, which would let the locked removal succeed, so the check
// runs through this helper.
TEST(PruneOldVersions, LogsAFailedRemovalAndGoesOn) {
  testing::run_without_permission_overrides(check_failed_removal_is_logged);
}

TEST(PruneOldVersions, MissingDirectoryIsQuiet) {
  TempDir root;
  // Captures from trace up, so even a low-level record would fail the test.
  test_support::ScopedCapture capture("trace");
  prune_old_versions(root / "versions", ReleaseVersion{2026, 1, 1, 0});
  EXPECT_TRUE(capture.sink().records().empty());
}

}  // namespace
}  // namespace tessild::update
