// The release source against the fake service and local files: what goes
// on the wire, which locations are read, and how transfers fail.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/detached.hpp>

#include "base/async/task.hpp"
#include "base/log.hpp"
#include "support/log_capture.hpp"
#include "support/real_time.hpp"
#include "support/test_certs.hpp"
#include "update/install_layout.hpp"
#include "update/release_source.hpp"

namespace tessild::update {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::FakeService;
using test_support::FakeServiceOptions;
using test_support::Json;
using test_support::run;
using test_support::run_until;
using test_support::start_fake;

const std::string kReleaseJson =
    R"({"tag_name":"v2026.12.1","assets":[{"name":"a.zip","browser_download_url":"https://dl/a"}]})";

std::string github_path() {
  return "/repos/" + std::string(release_repository()) + "/releases/latest";
}

bool has_header(const Json& request, std::string_view name) {
  for (const auto& h : request["headers"])
    if (h[0].get<std::string>() == name) return true;
  return false;
}

class ReleaseFetch : public ::testing::Test {
 protected:
  // A fake serving TLS with a certificate of the test CA for 127.0.0.1.
  FakeService tls_fake(Json rules) {
    auto server = test_support::make_server_cert(ca_, {}, {"127.0.0.1"});
    auto cert = dir_ / ("cert" + std::to_string(++files_) + ".pem");
    auto key = dir_ / ("key" + std::to_string(files_) + ".pem");
    std::ofstream(cert) << server.cert;
    std::ofstream(key) << server.key;
    return start_fake(std::move(rules), FakeServiceOptions{.cert_file = cert, .key_file = key});
  }
  ReleaseClient client(ReleaseSource source, std::string api_url = "https://127.0.0.1:1") {
    auto built = build_release_client(std::move(source), *clock_,
                                      {.roots_pem = ca_.cert, .api_url = api_url});
    EXPECT_TRUE(built);
    return std::move(*built);
  }
  ReleaseClient mirror(std::string location) {
    return client({ReleaseSource::Mirror{std::move(location)}});
  }
  SourceResult<Release> latest(const ReleaseClient& c) { return run(io_, fetch_latest_release(c)); }
  SourceResult<std::string> bytes(const ReleaseClient& c, std::string location,
                                  std::size_t max = 1 << 20) {
    return run(io_, read_source_bytes(c, location, max));
  }

  asio::io_context io_;
  async::Clock* clock_ = &async::real_clock();
  testing::TempDir dir_;
  int files_ = 0;
  test_support::Pem ca_ = test_support::make_test_ca("tessild release test CA");
};

TEST_F(ReleaseFetch, GitHubIsAskedOverTlsForTheLatestReleaseWithItsOwnAccept) {
  auto fake = tls_fake(Json::array({Json{{"path", github_path()}, {"body", kReleaseJson}}}));
  auto release = latest(client({ReleaseSource::GitHub{}}, fake.url("/")));
  ASSERT_TRUE(release) << release.error().what();
  EXPECT_EQ(release->tag_name, "v2026.12.1");
  ASSERT_EQ(release->assets.size(), 1u);

  auto seen = fake.wait_for_request(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["method"], "GET");
  EXPECT_EQ((*seen)["target"], github_path());
  EXPECT_EQ((*seen)["headers"],
            Json::parse(R"([["Host","127.0.0.1:)" + std::to_string(fake.port()) +
                        R"("],["accept","application/vnd.github+json"],)"
                        R"(["accept-encoding","gzip, deflate"],)"
                        R"(["user-agent","tessild/v2026.11.10.1"]])"));
}

TEST_F(ReleaseFetch, GitHubAnswersThatAreNoReleaseAreHttpErrors) {
  auto fake = tls_fake(Json::array({
      Json{{"prefix", "/gone/"}, {"status", 404}, {"body", "{}"}},
      Json{{"prefix", "/null/"}, {"body", "null"}},
      Json{{"prefix", "/untagged/"}, {"body", R"({"name":"x","assets":[]})"}},
  }));
  struct Case {
    const char* base;
    std::string error;
  };
  const Case cases[] = {
      {"/gone", "404 Not Found from " + fake.url("/gone") + github_path()},
      {"/null", "invalid type: null, expected struct Release"},
      {"/untagged", "missing field `tag_name`"},
  };
  for (const auto& c : cases) {
    auto release = latest(client({ReleaseSource::GitHub{}}, fake.url(c.base)));
    ASSERT_FALSE(release) << c.base;
    EXPECT_EQ(release.error().kind(), ReleaseSourceError::Kind::Http) << c.base;
    EXPECT_NE(release.error().what().find(c.error), std::string::npos) << release.error().what();
  }
}

TEST_F(ReleaseFetch, AMirrorIsReadAsADirectoryAFileAddressOrOverHttp) {
  dir_.file("m/latest.json", kReleaseJson);
  auto fake = start_fake(Json::array({Json{{"path", "/m/latest.json"}, {"body", kReleaseJson}}}));
  for (const std::string& location :
       {(dir_ / "m").string(), "file://" + (dir_ / "m").string(), fake.url("/m")}) {
    auto release = latest(mirror(location));
    ASSERT_TRUE(release) << location << ": " << release.error().what();
    EXPECT_EQ(release->tag_name, "v2026.12.1") << location;
  }
  // The fake logs from its own thread; wait for its line before counting.
  ASSERT_TRUE(fake.wait_for_request(1));
  EXPECT_EQ(fake.requests().size(), 1u);

  // Only the exact lower-case schemes are schemes; the rest are paths.
  struct Case {
    std::string location;
    std::string missing;  // the path the error names
  };
  const Case cases[] = {
      {"FILE://" + (dir_ / "m").string(), "FILE://" + (dir_ / "m").string() + "/latest.json"},
      {"HTTPS://127.0.0.1:" + std::to_string(fake.port()) + "/m",
       "HTTPS://127.0.0.1:" + std::to_string(fake.port()) + "/m/latest.json"},
      {"", "/latest.json"},
  };
  for (const auto& c : cases) {
    auto release = latest(mirror(c.location));
    ASSERT_FALSE(release) << c.location;
    EXPECT_EQ(release.error().kind(), ReleaseSourceError::Kind::File) << c.location;
    EXPECT_EQ(release.error().what(),
              "could not read " + c.missing + ": No such file or directory (os error 2)");
    EXPECT_EQ(release.error().code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(ReleaseFetch, AMirrorsErrorStatusIsHttpAndABadRecordIsManifest) {
  auto fake = start_fake(Json::array({
      Json{{"path", "/gone/latest.json"}, {"status", 404}},
      Json{{"path", "/text/latest.json"}, {"body", "<html>not json</html>"}},
      Json{{"path", "/null/latest.json"}, {"body", "null"}},
      Json{{"path", "/bad/latest.json"},
           {"body", R"({"tag_name":"v1","assets":[{"name":"a.zip"}]})"}},
  }));
  struct Case {
    const char* path;
    ReleaseSourceError::Kind kind;
    std::string error;
  };
  const Case cases[] = {
      {"/gone", ReleaseSourceError::Kind::Http,
       "404 Not Found from " + fake.url("/gone/latest.json")},
      {"/text", ReleaseSourceError::Kind::Manifest, "expected value at line 1 column 1"},
      {"/null", ReleaseSourceError::Kind::Manifest, "invalid type: null, expected struct Release"},
      {"/bad", ReleaseSourceError::Kind::Manifest, "missing field `browser_download_url`"},
  };
  for (const auto& c : cases) {
    auto release = latest(mirror(fake.url(c.path)));
    ASSERT_FALSE(release) << c.path;
    EXPECT_EQ(release.error().kind(), c.kind) << c.path << ": " << release.error().what();
    EXPECT_TRUE(release.error().what().starts_with(c.error)) << release.error().what();
  }
}

TEST_F(ReleaseFetch, TenRedirectsInARowAreFollowedAndAnEleventhFails) {
  Json rules = Json::array();
  for (int i = 0; i <= 10; ++i)
    rules.push_back(Json{{"path", "/r" + std::to_string(i)},
                         {"status", 302},
                         {"headers", {{"location", "/r" + std::to_string(i + 1)}}}});
  rules.push_back(Json{{"path", "/r11"}, {"body", "arrived"}});
  auto fake = start_fake(rules);
  auto source = mirror("/unused");

  auto ten = bytes(source, fake.url("/r1"));
  ASSERT_TRUE(ten) << ten.error().what();
  EXPECT_EQ(*ten, "arrived");

  auto eleven = bytes(source, fake.url("/r0"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind(), ReleaseSourceError::Kind::Http);
  EXPECT_NE(eleven.error().what().find("too many redirects"), std::string::npos)
      << eleven.error().what();
}

TEST_F(ReleaseFetch, ARedirectFromHttpsToHttpIsRefusedBeforeTheSecondServerSeesAnything) {
  auto plain = start_fake(Json::array({Json{{"body", "plain"}}}));
  auto secure = tls_fake(Json::array(
      {Json{{"status", 302}, {"headers", {{"location", plain.url("/m/latest.json")}}}}}));
  auto release = latest(mirror(secure.url("/m")));
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().kind(), ReleaseSourceError::Kind::Http);
  EXPECT_NE(release.error().what().find("from https to http"), std::string::npos)
      << release.error().what();
  EXPECT_TRUE(plain.log().size() == 1 && plain.requests().empty());  // "listening" only
}

TEST_F(ReleaseFetch, CredentialsInAMirrorGoToItsHostAloneAndAreNeverShown) {
  test_support::ScopedCapture capture;
  auto second =
      tls_fake(Json::array({Json{{"path", "/elsewhere/latest.json"}, {"body", kReleaseJson}}}));
  auto first = tls_fake(Json::array({
      Json{{"path", "/m/latest.json"},
           {"status", 302},
           {"headers", {{"location", second.url("/elsewhere/latest.json")}}}},
      Json{{"path", "/gone/latest.json"}, {"status", 404}},
  }));
  const std::string with_password = "https://ops:s3cret@127.0.0.1:" + std::to_string(first.port());

  auto release = latest(mirror(with_password + "/m"));
  ASSERT_TRUE(release) << release.error().what();
  auto at_first = first.wait_for_request(1);
  ASSERT_TRUE(at_first);
  EXPECT_EQ((*at_first)["target"], "/m/latest.json");
  bool basic = false;
  for (const auto& h : (*at_first)["headers"])
    basic = basic || (h[0] == "Authorization" && h[1] == "Basic b3BzOnMzY3JldA==");
  EXPECT_TRUE(basic) << (*at_first)["headers"].dump();
  auto at_second = second.wait_for_request(1);
  ASSERT_TRUE(at_second);
  EXPECT_FALSE(has_header(*at_second, "Authorization") || has_header(*at_second, "authorization"))
      << (*at_second)["headers"].dump();

  // Nothing that is shown carries the password.
  std::vector<std::string> shown = {debug_text({ReleaseSource::Mirror{with_password + "/m"}})};
  for (const std::string& location : std::vector<std::string>{
           with_password + "/gone", "https://ops:s3cret@127.0.0.1:1/m", "HTTPS://ops:s3cret@h/m"}) {
    auto failed = latest(mirror(location));
    ASSERT_FALSE(failed) << location;
    shown.push_back(failed.error().what());
    shown.push_back(failed.error().debug_text());
  }
  for (const auto& record : capture.sink().records()) shown.push_back(log::format_line(record));
  for (const auto& text : shown) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(shown[0], "Mirror(\"https://***@127.0.0.1:" + std::to_string(first.port()) + "/m\")");
  EXPECT_EQ(shown[1], "404 Not Found from https://127.0.0.1:" + std::to_string(first.port()) +
                          "/gone/latest.json");
}

TEST_F(ReleaseFetch, TheGitHubSourceReadsNothingButHttps) {
  auto plain = start_fake(Json::array({Json{{"body", "plain"}}}));
  auto secure = tls_fake(Json::array({Json{{"path", "/a.zip"}, {"body", "archive"}}}));
  auto github = client({ReleaseSource::GitHub{}});
  dir_.file("x", "local");
  for (const std::string& location : std::vector<std::string>{
           "file:///etc/hostname", "/etc/hostname", "file://" + (dir_ / "x").string(),
           plain.url("/x"), "HTTPS://127.0.0.1/x"}) {
    auto got = bytes(github, location);
    ASSERT_FALSE(got) << location;
    EXPECT_EQ(got.error().kind(), ReleaseSourceError::Kind::Http) << location;
    EXPECT_EQ(got.error().what(), "refusing a release location that is not https: " + location);
  }
  EXPECT_TRUE(plain.requests().empty());
  auto archive = bytes(github, secure.url("/a.zip"));
  ASSERT_TRUE(archive) << archive.error().what();
  EXPECT_EQ(*archive, "archive");
}

TEST_F(ReleaseFetch, BodiesCutShortOrAboveTheLimitFail) {
  auto fake = start_fake(Json::array({
      Json{{"path", "/cut"}, {"chunks", {"hello ", "world"}}, {"cut", true}},
      Json{{"path", "/short"}, {"content_length", 100}, {"body", "short"}},
      Json{{"path", "/declared"}, {"fill", (1 << 20) + 1}},
      Json{{"path", "/chunked"},
           {"chunks", {std::string(600 << 10, 'x'), std::string(600 << 10, 'y')}}},
      Json{{"path", "/exact"}, {"fill", 1 << 20}},
  }));
  auto source = mirror("/unused");
  for (const char* path : {"/cut", "/short"}) {
    auto got = bytes(source, fake.url(path));
    ASSERT_FALSE(got) << path << " gave " << got->size() << " bytes";
    EXPECT_EQ(got.error().kind(), ReleaseSourceError::Kind::Http);
    EXPECT_NE(got.error().what().find(fake.url(path)), std::string::npos) << got.error().what();
  }
  for (const char* path : {"/declared", "/chunked"}) {
    auto got = bytes(source, fake.url(path), 1 << 20);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().kind(), ReleaseSourceError::Kind::Http);
    EXPECT_EQ(got.error().what(), "the answer is larger than 1 MiB");
  }
  EXPECT_EQ(bytes(source, fake.url("/exact"), 1 << 20).value_or("").size(), 1u << 20);
}

class ReleaseFetchTime : public ReleaseFetch {
 protected:
  ReleaseFetchTime() { clock_ = &manual_; }
  // Lets everything that is ready run, without waiting for anything.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      if (io_.stopped()) io_.restart();
      io_.poll();
    }
  }
  async::ManualClock manual_;
};

TEST_F(ReleaseFetchTime, EveryTransferHasThreeHundredSecondsInAll) {
  auto fake = start_fake(Json::array({
      Json{{"path", "/trickle"}, {"raw", "HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\npartial"}},
      Json{{"path", "/slow"}, {"delay_ms", 300}, {"body", "whole"}},
  }));
  auto source = mirror("/unused");
  const std::string trickle_url = fake.url("/trickle"), slow_url = fake.url("/slow");

  auto trickle = async::spawn(io_.get_executor(), read_source_bytes(source, trickle_url, 1 << 20));
  ASSERT_TRUE(run_until(io_, [&] { return fake.events("answered").size() == 1; }));
  manual_.advance(299s);
  settle();
  EXPECT_FALSE(trickle.is_finished());
  manual_.advance(1s);
  auto failed = run(io_, trickle.join());
  ASSERT_TRUE(failed && !*failed);
  EXPECT_EQ(failed->error().what(),
            "the request to " + trickle_url + " did not finish within 300 s");

  // The answer comes after 299 s of the clock: in time.
  auto slow = async::spawn(io_.get_executor(), read_source_bytes(source, slow_url, 1 << 20));
  ASSERT_TRUE(run_until(io_, [&] { return fake.requests().size() == 2; }));
  manual_.advance(299s);
  auto whole = run(io_, slow.join());
  ASSERT_TRUE(whole);
  ASSERT_TRUE(*whole) << whole->error().what();
  EXPECT_EQ(**whole, "whole");
}

TEST_F(ReleaseFetch, LocalReadsTakeRegularFilesOnly) {
  dir_.file("m/big", std::string(2048, 'b'));
  dir_.file("m/fits", std::string(1024, 'f'));
  ASSERT_EQ(::mkfifo((dir_ / "m/fifo").c_str(), 0600), 0);
  auto source = mirror(dir_.path().string());
  struct Case {
    std::string path;
    std::string error;  // empty: read whole
  };
  const std::string m = (dir_ / "m").string();
  const Case cases[] = {
      {m + "/fits", ""},
      {m + "/big", "the file is larger than 1 KiB"},
      {m + "/fifo", "could not read " + m + "/fifo: it is not a regular file"},
      {m, "could not read " + m + ": Is a directory (os error 21)"},
      {m + "/none", "could not read " + m + "/none: No such file or directory (os error 2)"},
      {"file:///dev/zero", "could not read /dev/zero: it is not a regular file"},
  };
  for (const auto& c : cases) {
    // A FIFO without a writer would block a reader that waits for one.
    std::optional<SourceResult<std::string>> got;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> { got = co_await read_source_bytes(source, c.path, 1024); },
        asio::detached);
    ASSERT_TRUE(run_until(
        io_, [&] { return got.has_value(); }, 5s))
        << c.path;
    if (c.error.empty()) {
      ASSERT_TRUE(*got) << got->error().what();
      EXPECT_EQ((*got)->size(), 1024u);
      continue;
    }
    ASSERT_FALSE(*got) << c.path;
    EXPECT_EQ(got->error().kind(), ReleaseSourceError::Kind::File);
    EXPECT_EQ(got->error().what(), c.error);
  }
}

TEST_F(ReleaseFetch, AWorkerThatThrowsIsABackgroundTaskFailure) {
  auto failed = run(io_, read_on_worker([]() -> SourceResult<std::string> {
                      throw std::runtime_error("disk on fire");
                    }));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ReleaseSourceError::Kind::File);
  EXPECT_EQ(failed.error().what(), "background task failed");
}

}  // namespace
}  // namespace tessild::update
