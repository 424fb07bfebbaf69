// The release source without a network: the source value, the records, and
// the choice of the archive.
#include "update/release_source.hpp"

#include <gtest/gtest.h>

namespace tessild::update {
namespace {

TEST(NormalizeUpdateSource, TrimsWhiteSpaceAndTrailingSlashesOnly) {
  struct Case {
    std::optional<std::string_view> in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t", std::nullopt},
      {"\u00a0\u3000\u2028", std::nullopt},
      {"\u00a0/srv/m//\u3000", "/srv/m"},
      {" https://h/m/ ", "https://h/m"},
      {"https://h/m///", "https://h/m"},
      {"C:\\m\\", "C:\\m\\"},
      {"///", ""},
      // Not white space: a byte-order mark, and a byte that is no UTF-8.
      {"\ufeff/m/", "\ufeff/m"},
      {"\xff /m", "\xff /m"},
      {"/srv/my mirror", "/srv/my mirror"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_update_source(c.in), c.out) << (c.in ? *c.in : "(absent)");
}

TEST(ReleaseSourceText, DiagnosticFormsQuoteAndHidePasswords) {
  struct Case {
    ReleaseSource source;
    std::string text;
  };
  const Case cases[] = {
      {{ReleaseSource::GitHub{}}, "GitHub"},
      {{ReleaseSource::Mirror{"/srv/m"}}, R"(Mirror("/srv/m"))"},
      {{ReleaseSource::Mirror{"C:\\m\\"}}, R"(Mirror("C:\\m\\"))"},
      {{ReleaseSource::Mirror{"a\"b\n\t\x1b\x7f\u0085\u00e9"}},
       "Mirror(\"a\\\"b\\n\\t\\u{1b}\\u{7f}\\u{85}\u00e9\")"},
      {{ReleaseSource::Mirror{"https://ops:s3cret@host/m"}}, R"(Mirror("https://***@host/m"))"},
      {{ReleaseSource::Mirror{"http://ops@host:8080/m?x=a@b"}},
       R"(Mirror("http://***@host:8080/m?x=a@b"))"},
      {{ReleaseSource::Mirror{"/srv/a@b/m"}}, R"(Mirror("/srv/a@b/m"))"},
      {{ReleaseSource::Mirror{""}}, R"(Mirror(""))"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.source), c.text);

  EXPECT_EQ(ReleaseSourceError::http("404 Not Found from https://h/x").debug_text(),
            R"(Http("404 Not Found from https://h/x"))");
  EXPECT_EQ(ReleaseSourceError::file("background task failed").debug_text(),
            R"(File("background task failed"))");
  EXPECT_EQ(ReleaseSourceError::manifest(json::Error("missing field `tag_name`")).debug_text(),
            R"(Manifest("missing field `tag_name`"))");
}

TEST(ReadRelease, TakesTheTagAndTheAssetsAndNothingElse) {
  auto release = read_release(R"({
    "url": "https://api.example/releases/1", "tag_name": "v2026.12.1", "draft": false,
    "author": {"login": "x", "tag_name": 5},
    "assets": [
      {"id": 1, "name": "a.zip", "browser_download_url": "https://dl/a.zip", "size": 10},
      {"name": "a.zip.sha256", "browser_download_url": "https://dl/a.zip.sha256"}
    ]})");
  ASSERT_TRUE(release) << release.error().what();
  EXPECT_EQ(release->tag_name, "v2026.12.1");
  ASSERT_EQ(release->assets.size(), 2u);
  EXPECT_EQ(release->assets[1].name, "a.zip.sha256");
  EXPECT_EQ(release->assets[1].browser_download_url, "https://dl/a.zip.sha256");

  auto bare = read_release(R"({"tag_name":"v1"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->assets.empty());
}

TEST(ReadRelease, FaultsAnywhereSpoilTheWholeRecord) {
  struct Case {
    const char* text;
    const char* error;  // the start of the message
  };
  const Case cases[] = {
      {R"({"tag_name":"v1","tag_name":"v2"})", "duplicate field `tag_name`"},
      {R"({"assets":[]})", "missing field `tag_name`"},
      {R"({"tag_name":"v1","assets":[{"name":"a"}]})", "missing field `browser_download_url`"},
      {R"({"tag_name":"v1","assets":[{"name":"a","browser_download_url":"u"},)"
       R"({"name":7,"browser_download_url":"u"}]})",
       "invalid type: integer `7`, expected a string"},
      {R"({"tag_name":"v1","assets":null})", "invalid type: null, expected a sequence"},
      {R"({"tag_name":null})", "invalid type: null, expected a string"},
      {"null", "invalid type: null, expected struct Release"},
      {R"({"tag_name":"v1"} {})", "trailing characters"},
      {"not json", "expected"},
  };
  for (const auto& c : cases) {
    auto release = read_release(c.text);
    ASSERT_FALSE(release) << c.text;
    EXPECT_TRUE(release.error().message().starts_with(c.error))
        << c.text << ": " << release.error().what();
  }
}

TEST(SelectReleaseAsset, GitHubNeedsBothFilesNamedExactly) {
  const std::string archive = "tessild-v2026.12.1-linux-x86_64.zip";
  EXPECT_EQ(release_archive_name("v2026.12.1"), archive);
  auto asset = [](std::string name, std::string url) { return ReleaseAsset{name, url}; };
  struct Case {
    const char* what;
    std::vector<ReleaseAsset> assets;
    std::optional<SelectedAsset> selected;
  };
  const Case cases[] = {
      {"both, among others",
       {asset("notes.txt", "u0"), asset(archive + ".sha256", "u1"), asset(archive, "u2")},
       SelectedAsset{archive, "u2", "u1"}},
      {"the first of two of one name",
       {asset(archive, "first"), asset(archive + ".sha256", "sum"), asset(archive, "second")},
       SelectedAsset{archive, "first", "sum"}},
      {"the archive alone", {asset(archive, "u")}, std::nullopt},
      {"the companion alone", {asset(archive + ".sha256", "u")}, std::nullopt},
      {"other letter case",
       {asset("TESSILD-v2026.12.1-linux-x86_64.zip", "u"),
        asset("TESSILD-v2026.12.1-linux-x86_64.zip.sha256", "u")},
       std::nullopt},
      {"another platform",
       {asset("tessild-v2026.12.1-windows-x86_64.zip", "u"),
        asset("tessild-v2026.12.1-windows-x86_64.zip.sha256", "u")},
       std::nullopt},
      {"no assets", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select_release_asset(Release{"v2026.12.1", c.assets}, {ReleaseSource::GitHub{}}),
              c.selected)
        << c.what;
  }
}

TEST(SelectReleaseAsset, TheTagIsUsedAsPublishedAndAMirrorAlwaysHasBoth) {
  const std::string archive = "tessild-v2026.01.05-linux-x86_64.zip";
  Release release{"v2026.01.05",
                  {{"tessild-v2026.1.5-linux-x86_64.zip", "u"},
                   {"tessild-v2026.1.5-linux-x86_64.zip.sha256", "u"}}};
  EXPECT_EQ(select_release_asset(release, {ReleaseSource::GitHub{}}), std::nullopt);
  release.assets.push_back({archive, "a"});
  release.assets.push_back({archive + ".sha256", "s"});
  EXPECT_EQ(select_release_asset(release, {ReleaseSource::GitHub{}}),
            (SelectedAsset{archive, "a", "s"}));

  // The mirror's own assets are not consulted.
  EXPECT_EQ(select_release_asset(Release{"v2026.01.05", {}}, {ReleaseSource::Mirror{"/srv/m"}}),
            (SelectedAsset{archive, "/srv/m/" + archive, "/srv/m/" + archive + ".sha256"}));
  EXPECT_EQ(select_release_asset(release, {ReleaseSource::Mirror{""}})->archive_url, "/" + archive);
}

}  // namespace
}  // namespace tessild::update
