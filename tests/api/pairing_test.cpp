// Pairing against the fake service, with a fake `hostname` on PATH.
#include "api/pairing.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>

#include "support.hpp"
#include "support/temp_dir.hpp"

namespace tessild::api {
namespace {

using namespace testing;
namespace asio = boost::asio;

constexpr std::string_view kPairingId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::string_view kHarnessId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// The id is in upper case here and in lower case in kPairingId, so a comparison of the parsed id
// with kPairingId also checks that to_string writes lower case.
const std::string kCreated = R"({"pairing_id":"67E55044-10B1-426F-9247-BB680E5FE0C8",)"
                             R"("code":"K7-QX","device_secret":"ds_secret_1",)"
                             R"("expires_at":"2026-01-02T03:19:05Z","poll_interval_seconds":5})";

// The extra text is a parameter so that a test can pass an empty string and so leave out
// created_by, which makes the claimed credential unreadable. When it is given, it must end with a
// comma.
std::string claimed_body(std::string_view harness_extra = R"("created_by":"ada",)") {
  return std::string(R"({"harness":{"id":")") + std::string(kHarnessId) +
         R"(","kind":"local","name":"box-7","owner":{"type":"user","user_id":"u1"},)" +
         std::string(harness_extra) +
         R"("created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z",)"
         R"("connected":false},"token":"tshk_secret_1"})";
}

// A `hostname` that runs the script, or none at all.
struct HostnameCase {
  const char* what;
  // No value means that no `hostname` file exists at all, which is a different case from a script
  // that runs and fails.
  std::optional<std::string> script;
  // The name that machine_hostname should give. Without one the callers fall back, each test
  // spelling out the fallback it expects.
  std::optional<std::string> name;
};

// The doubled backslashes reach the shell as escapes for its printf. Blanks and line ends around
// the name are trimmed while inner ones stay, output before a failing exit is ignored, and the
// byte 0xFF (octal 377) becomes U+FFFD, written here as its three UTF-8 bytes EF BF BD.
const HostnameCase kHostnames[] = {
    {"missing", std::nullopt, std::nullopt},
    {"exit 1", "printf 'box-7\\n'; exit 1", std::nullopt},
    {"only blanks", "printf '  \\t \\n'", std::nullopt},
    {"padded", "printf ' \\t box-7 \\r\\n'", "box-7"},
    {"inner blanks kept, stderr ignored", "printf 'my box\\n'; printf 'warn\\n' >&2", "my box"},
    {"not UTF-8", "printf 'b\\377x\\n'", "b\xEF\xBF\xBDx"},
    // Standard input is on the null device, so reading it ends at once.
    {"reads its input", "cat; printf 'box-7'", "box-7"},
};

class Pairing : public ::testing::Test {
 protected:
  // The old file is removed first, so a call without a script leaves nothing to find and a test
  // can go through the whole table with one fixture.
  void use_hostname(const std::optional<std::string>& script) {
    std::filesystem::remove(bin_ / "hostname");
    if (!script) return;
    auto path = bin_ / "hostname";
    // The stream is a temporary and closes at the end of this statement, so the script is complete
    // before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << *script << "\n";
    ::chmod(path.c_str(), 0755);
  }

  // A client on the fake, its base address with trailing slashes.
  PairingClient client_for(const FakeService& fake) {
    // The fake's rules have single slashes in their paths, so a client that kept the trailing
    // slashes of this base address would match none of them.
    config::TessilApi urls;
    urls.storage_url = fake.url("/storage//");
    return PairingClient::from_settings(urls, async::real_clock());
  }

  // Runs one claim poll to its end on io_. The id is parsed and used at once, so callers must pass
  // a valid UUID.
  Result<PairingPoll> poll(const PairingClient& client, std::string_view id = kPairingId) {
    return run(io_, poll_pairing(client, *json::Uuid::parse(id), "ds_secret_1"));
  }

  // Declared before path_, whose initialiser reads this directory's path. Members are destroyed in
  // reverse order, so path_ also goes before the directory does.
  test_support::TempDir bin_;
  ScopedEnv secrets_{"APP_SECRETS_JSON", std::nullopt};
  // PATH names only the test's own directory, which keeps the real `hostname` of the machine out
  // of reach; otherwise the missing case would find it.
  ScopedEnv path_{"PATH", bin_.path().string()};
  asio::io_context io_;
};

TEST_F(Pairing, MachineHostnameAndDescription) {
  for (const auto& c : kHostnames) {
    use_hostname(c.script);
    EXPECT_EQ(run(io_, machine_hostname()), c.name) << c.what;
    // The description is the name or unknown-host, followed by the system: box-7 gives "box-7 /
    // linux", and a script that fails gives "unknown-host / linux".
    EXPECT_EQ(run(io_, machine_description()), c.name.value_or("unknown-host") + " / linux")
        << c.what;
  }
}

// A `hostname` planted in the working directory is never run, whatever PATH
// says about the current directory.
TEST_F(Pairing, MachineHostnameIsNeverFoundThroughTheWorkingDirectory) {
  test_support::TempDir cwd;
  auto planted = cwd.path() / "hostname";
  std::ofstream(planted) << "#!/bin/sh\nprintf planted\n";
  ::chmod(planted.c_str(), 0755);
  // The working directory belongs to the whole process, so it is saved here and put back after the
  // loop. The loop uses EXPECT, as a failed ASSERT would return before the directory is restored.
  auto before = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  // An empty entry in PATH by convention means the current directory, so ":" and "::/nonexistent"
  // point at the planted file without naming it, just as "." does openly.
  for (const char* path : {"", ":", ".", "::/nonexistent"}) {
    ScopedEnv p{"PATH", std::string(path)};
    EXPECT_EQ(run(io_, machine_hostname()), std::nullopt) << "PATH=" << path;
  }
  std::filesystem::current_path(before);
}

TEST_F(Pairing, TheStartSendsTheMachineNameWithoutAToken) {
  // The rule has no `times`, and this one answer serves every start in the loop below.
  auto fake = start_fake(Json::array({Json{{"method", "POST"},
                                           {"path", "/storage/harness-pairings"},
                                           {"status", 201},
                                           {"body", kCreated}}}));
  auto client = client_for(fake);
  int seq = 0;
  for (const auto& c : kHostnames) {
    use_hostname(c.script);
    auto created = run(io_, start_pairing(client));
    ASSERT_TRUE(created) << c.what << ": " << created.error().render_detailed();
    EXPECT_EQ(created->pairing_id.to_string(), kPairingId);
    EXPECT_EQ(created->code, "K7-QX");
    EXPECT_EQ(created->device_secret, "ds_secret_1");
    EXPECT_EQ(created->expires_at.to_string(), "2026-01-02T03:19:05Z");
    EXPECT_EQ(created->poll_interval_seconds, 5u);

    // Request numbers run on through the loop, since all cases share one fake: the first start is
    // request 1 and the last of the seven cases is request 7.
    auto seen = fake.wait_for_request(++seq);
    ASSERT_TRUE(seen) << c.what;
    // The two fallbacks differ. Without a hostname the pairing is named tessild, while its host is
    // still given as "unknown-host / linux".
    const std::string name = c.name.value_or("tessild");
    const std::string host = c.name.value_or("unknown-host") + " / linux";
    EXPECT_EQ(Json::parse(seen->at("body").get<std::string>()),
              (Json{{"name", name}, {"host", host}}))
        << c.what;
    EXPECT_EQ(seen->at("method"), "POST");
    // The full list of names is compared in order, so an added header, such as a token, fails the
    // test. The order also matters to the check below, which finds content-type at index 3.
    Json names = Json::array();
    for (const auto& h : seen->at("headers")) names.push_back(h[0]);
    EXPECT_EQ(names, Json::parse(R"(["Host","accept","accept-encoding","content-type",)"
                                 R"("Content-Length"])"))
        << c.what;
    EXPECT_EQ(seen->at("headers")[3][1], "application/json");
  }
}

// A refusal by status is a report of its own, with a chain of one. An answer that counts as a
// success but cannot be used gets a fixed sentence with the cause beneath it, a chain of two. The
// detailed text of either must not hold the device secret, though the created bodies contain it.
TEST_F(Pairing, StartFailures) {
  struct Case {
    const char* what;
    // No path or method is given, so a rule fits whatever start_pairing sends. Cases without a
    // status are answered as a success, which is how they get as far as having their body read.
    Json rule;
    std::string sentence;
    std::string root;  // the cause, when there is one; "*" ends a prefix
  };
  // Ends with a comma and without the closing brace, so that cases can append the remaining
  // fields. Adding `expires` and an interval makes a whole object; leaving `expires` out gives the
  // missing-field case.
  const std::string created_with = R"({"pairing_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
                                   R"("code":"K7-QX","device_secret":"ds_secret_1",)";
  const std::string expires = R"("expires_at":"2026-01-02T03:19:05Z",)";
  const std::string unreadable = "could not read the pairing the service created";
  auto with_code = [](const std::string& code) {
    return R"({"pairing_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","code":")" + code +
           R"(","device_secret":"ds_secret_1","expires_at":"2026-01-02T03:19:05Z",)"
           R"("poll_interval_seconds":5})";
  };
  // A content_length above the real size makes the body end early. Under 503 the status still
  // decides and the quoted text is left empty. Under a success it is a failure, even though the
  // bytes that did arrive form a complete JSON object.
  const Case cases[] = {
      {"503, body cut short", Json{{"status", 503}, {"body", "busy"}, {"content_length", 100}},
       "the service refused to start pairing (503 Service Unavailable): ", ""},
      {"400 with a text", Json{{"status", 400}, {"body", "bad name"}},
       "the service refused to start pairing (400 Bad Request): bad name", ""},
      {"a redirect is no success", Json{{"status", 302}, {"headers", {{"location", "/x"}}}},
       "the service refused to start pairing (302 Found): ", ""},
      {"interval -1", Json{{"body", created_with + expires + R"("poll_interval_seconds":-1})"}},
       unreadable, "invalid value: integer `-1`, expected u64*"},
      {"interval 2.5", Json{{"body", created_with + expires + R"("poll_interval_seconds":2.5})"}},
       unreadable, "invalid type: floating point `2.5`*"},
      {"interval 2.0", Json{{"body", created_with + expires + R"("poll_interval_seconds":2.0})"}},
       unreadable, "invalid type: floating point*"},
      {"no expires_at", Json{{"body", created_with + R"("poll_interval_seconds":5})"}}, unreadable,
       "missing field `expires_at`*"},
      {"trailing text", Json{{"body", kCreated + "\n{}"}}, unreadable, "trailing characters*"},
      {"body cut short", Json{{"body", kCreated}, {"content_length", 1000}}, unreadable, "*"},
      {"a code with ESC", Json{{"body", with_code(R"(K7\u001b]52;c;eA==\u0007)")}}, unreadable,
       "the pairing code holds the control character U+001B"},
      {"a code with a C1 control", Json{{"body", with_code(R"(K7\u009b1m)")}}, unreadable,
       "the pairing code holds the control character U+009B"},
      {"a code of 65 bytes", Json{{"body", with_code(std::string(65, 'K'))}}, unreadable,
       "the pairing code is longer than 64 bytes"},
  };
  Json rules = Json::array();
  for (const auto& c : cases) {
    Json rule = c.rule;
    // Each rule is used up by one request, so request n gets case n although the rules would all
    // match. This holds only while start_pairing sends one request a call; a repeat would shift
    // every later case.
    rule["times"] = 1;
    rules.push_back(rule);
  }
  auto fake = start_fake(rules);
  auto client = client_for(fake);
  use_hostname("printf box-7");
  for (const auto& c : cases) {
    auto created = run(io_, start_pairing(client));
    ASSERT_FALSE(created) << c.what;
    const Report& report = created.error();
    EXPECT_EQ(report.sentence(), c.sentence) << c.what;
    if (c.root.empty()) {
      EXPECT_EQ(report.chain().size(), 1u) << c.what;
    } else {
      ASSERT_EQ(report.chain().size(), 2u) << c.what;
      // The cause is compared by its start, with or without a star. A root of "*" alone leaves an
      // empty prefix, so that case asks only that a cause exists.
      std::string_view prefix = c.root;
      if (prefix.ends_with('*')) prefix.remove_suffix(1);
      EXPECT_TRUE(report.root().starts_with(prefix)) << c.what << ": " << report.root();
    }
    EXPECT_EQ(report.render_detailed().find("ds_secret"), std::string::npos) << c.what;
  }
}

// Eight scripted answers are used up by eight polls, so the rules must stay in the order of the
// checks. 202 means pending and 410 unclaimable by status alone, whatever the body holds. 200 must
// parse as a credential, and 201, 204 and 500 are refusals.
TEST_F(Pairing, ClaimOutcomes) {
  const std::string claim_path = "/storage/harness-pairings/" + std::string(kPairingId) + "/claim";
  auto rule = [&](int status, std::string body) {
    return Json{{"path", claim_path}, {"status", status}, {"body", std::move(body)}, {"times", 1}};
  };
  auto fake = start_fake(Json::array({
      rule(202, "not json at all"),
      rule(410, "{"),
      rule(200, claimed_body()),
      rule(201, "created?"),
      rule(204, ""),
      rule(500, "try later"),
      rule(200, claimed_body("")),
      rule(200, claimed_body() + "x"),
  }));
  auto client = client_for(fake);

  auto pending = poll(client);
  ASSERT_TRUE(pending) << pending.error().render_detailed();
  EXPECT_EQ(*pending, PairingPoll(PairingPoll::Pending{}));

  auto gone = poll(client);
  ASSERT_TRUE(gone) << gone.error().render_detailed();
  EXPECT_EQ(*gone, PairingPoll(PairingPoll::Unclaimable{
                       "the pairing is no longer claimable (expired or already used)"}));

  auto claimed = poll(client);
  ASSERT_TRUE(claimed) << claimed.error().render_detailed();
  ASSERT_TRUE(std::holds_alternative<PairingPoll::Claimed>(*claimed));
  const auto& credentials = std::get<PairingPoll::Claimed>(*claimed).credentials;
  EXPECT_EQ(credentials.harness_id.to_string(), kHarnessId);
  EXPECT_EQ(credentials.token, "tshk_secret_1");

  // What the last five rules should give. The status refusals quote the body and have no cause to
  // check; the last two are 200 answers, one lacking created_by and one with a stray "x" after the
  // object.
  const std::pair<std::string, std::string> refused[] = {
      {"the service refused the pairing poll (201 Created): created?", ""},
      {"the service refused the pairing poll (204 No Content): ", ""},
      {"the service refused the pairing poll (500 Internal Server Error): try later", ""},
      {"could not read the claimed credential", "missing field `created_by`"},
      {"could not read the claimed credential", "trailing characters"},
  };
  for (const auto& [sentence, root] : refused) {
    auto outcome = poll(client);
    ASSERT_FALSE(outcome) << sentence;
    EXPECT_EQ(outcome.error().sentence(), sentence);
    if (!root.empty()) {
      EXPECT_TRUE(outcome.error().root().starts_with(root)) << outcome.error().root();
    }
    // The bare word covers both the device secret that was sent and the token in the claimed
    // bodies, which these last two answers do contain.
    EXPECT_EQ(outcome.error().render_detailed().find("secret"), std::string::npos) << sentence;
  }

  // Every claim: the secret as its body, no token header. The fake logs from
  // its own thread, so its last line is waited for.
  ASSERT_TRUE(fake.wait_for_request(8));
  auto requests = fake.requests();
  // Three polls above and five in the loop make eight requests, so no poll was sent twice, not
  // even after the 500.
  ASSERT_EQ(requests.size(), 8u);
  for (const auto& seen : requests) {
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["target"], claim_path);
    EXPECT_EQ(seen["body"], R"({"device_secret":"ds_secret_1"})");
    for (const auto& h : seen["headers"]) EXPECT_NE(h[0], "x-tessil-harness-token");
  }
}

TEST_F(Pairing, TheClaimAddressHasTheIdInLowerCase) {
  // The second rule matches by prefix, so a claim address in the wrong case would still be
  // answered, and the check of the target below would show the difference plainly.
  auto fake = start_fake(Json::array({
      Json{{"path", "/storage/harness-pairings"}, {"body", kCreated}},
      Json{{"prefix", "/storage/harness-pairings/"}, {"status", 202}},
  }));
  auto client = client_for(fake);
  use_hostname("printf box-7");
  auto created = run(io_, start_pairing(client));
  ASSERT_TRUE(created) << created.error().render_detailed();
  auto pending = poll(client, created->pairing_id.to_string());
  ASSERT_TRUE(pending) << pending.error().render_detailed();
  auto seen = fake.wait_for_request(2);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->at("target"), "/storage/harness-pairings/" + std::string(kPairingId) + "/claim");
}

TEST_F(Pairing, ARefusedConnectionCouldNotReachTheService) {
  // A port that was just free: nothing listens there.
  asio::ip::tcp::acceptor probe(io_, {asio::ip::make_address("127.0.0.1"), 0});
  // Port 0 lets the system choose a port. It has to be read before the close, and once closed it
  // refuses connections.
  const auto port = probe.local_endpoint().port();
  probe.close();
  config::TessilApi urls;
  urls.storage_url = "http://127.0.0.1:" + std::to_string(port);
  auto client = PairingClient::from_settings(urls, async::real_clock());
  use_hostname("printf box-7");

  auto created = run(io_, start_pairing(client));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().sentence(), "could not reach the service to start pairing");
  // Two entries: the sentence checked above and the connection error beneath it.
  EXPECT_EQ(created.error().chain().size(), 2u);

  auto polled = poll(client);
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error().sentence(), "could not reach the service to poll the pairing");
  EXPECT_EQ(polled.error().chain().size(), 2u);
  EXPECT_EQ(polled.error().render_detailed().find("secret"), std::string::npos);
}

TEST(PairingCode, ControlsAndLengthsBeyondAnyServiceCode) {
  struct Case {
    std::string code;
    std::optional<std::string> fault;
  };
  const std::string control = "the pairing code holds the control character ";
  const Case cases[] = {
      {"K7-QX", std::nullopt},
      {"A&b=1 #x \u00e9\u4e2d", std::nullopt},  // kept as they are, in the address too
      {std::string(64, 'K'), std::nullopt},
      {std::string(65, 'K'), "the pairing code is longer than 64 bytes"},
      {"", "the pairing code is empty"},
      {std::string("K7\0QX", 5), control + "U+0000"},
      {"K7\tQX", control + "U+0009"},
      {"K7\x1b[2J", control + "U+001B"},
      {"K7\x1f", control + "U+001F"},
      {"K7\x7f", control + "U+007F"},
      {"K7\u0080", control + "U+0080"},
      {"K7\u009f", control + "U+009F"},
      {"K7\u00a0", std::nullopt},  // the first character past C1
      {"K7\xff", "the pairing code is not UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(pairing_code_fault(c.code), c.fault) << c.code;
}

TEST(PairingPages, TrailingSlashesAndTheCodeAsReceived) {
  config::Config config;
  for (const char* web : {"https://tessil.example/app", "https://tessil.example/app/",
                          "https://tessil.example/app//"}) {
    // None, one or two trailing slashes must all give the same address. The code after `pair=` is
    // not percent-encoded, so "A&b=1 #x" comes out exactly as it went in.
    config.tessil.web_url = web;
    EXPECT_EQ(machine_settings_url(config), "https://tessil.example/app/settings/harness") << web;
    EXPECT_EQ(pairing_approval_url(config, "K7-QX"),
              "https://tessil.example/app/settings/harness?pair=K7-QX")
        << web;
    EXPECT_EQ(pairing_approval_url(config, "A&b=1 #x"),
              "https://tessil.example/app/settings/harness?pair=A&b=1 #x")
        << web;
  }
}

}  // namespace
}  // namespace tessild::api
