// The start-up's pairing against the fake service, on a manual clock.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/select.hpp"
#include "base/async_support.hpp"
#include "cli/service_mode.hpp"
#include "cli/support.hpp"
#include "config/load.hpp"
#include "support/fake_service.hpp"

namespace tessild::cli {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using test_support::FakeService;
using test_support::Json;

constexpr std::string_view kPairingId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::string_view kHarnessId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
const std::string kClaimPath = "/storage/harness-pairings/" + std::string(kPairingId) + "/claim";

// The interval is taken as text so that a test can send a number too large for an int, such as
// 18446744073709551615.
std::string created_body(std::string_view expires_at, std::string_view interval) {
  return R"({"pairing_id":")" + std::string(kPairingId) +
         R"(","code":"K7-QX","device_secret":"ds_secret_1","expires_at":")" +
         std::string(expires_at) + R"(","poll_interval_seconds":)" + std::string(interval) + "}";
}

std::string created_body(std::string_view expires_at, int interval) {
  return created_body(expires_at, std::to_string(interval));
}

std::string claimed_body() {
  return R"({"harness":{"id":")" + std::string(kHarnessId) +
         R"(","kind":"local","name":"box-7","owner":{"type":"user","user_id":"u1"},)"
         R"("created_by":"ada","created_at":"2026-01-02T03:04:05Z",)"
         R"("updated_at":"2026-01-02T03:04:05Z","connected":false},"token":"tshk_secret_1"})";
}

Json start_rule(std::string body, int status = 201) {
  return {{"method", "POST"},
          {"path", "/storage/harness-pairings"},
          {"status", status},
          {"body", std::move(body)}};
}

// Each claim rule answers once, so a list of them is a script: 202, 202, 200 means pending twice
// and then approved.
Json claim_rule(int status, std::string body = "") {
  return {{"path", kClaimPath}, {"status", status}, {"body", std::move(body)}, {"times", 1}};
}

// start launches the fake service and writes a config without credentials; pair then runs the
// whole pairing on a virtual clock and records the events and the time waited. start must come
// first, as it sets the URLs that pair uses.
class ServicePairing : public ::testing::Test {
 protected:
  void start(Json rules) {
    fake_.emplace(test_support::FAKE_SERVICE_PROGRAM,
                  test_support::FakeServiceOptions{Json{{"rules", std::move(rules)}}});
    config_.tessil.storage_url = fake_->url("/storage");
    // The slash at the end is deliberate: the pairing URL expected below has a single slash before
    // settings.
    config_.tessil.web_url = "https://web.example/app/";
    write_file(path_, "# mine\n[harness]\ncommand = \"x\"\n\n[workspace]\npath = \"/w\"\n");
  }

  Result<config::HarnessCredentials> pair() {
    // Empty until the coroutine has finished, since a Result needs a value or an error to be made
    // from.
    std::optional<Result<config::HarnessCredentials>> out;
    async::testing::VirtualTime time;
    const auto began = time.clock.now();
    time.run([&]() -> boost::asio::awaitable<void> {
      // Events are kept as their JSON text, so the tests check exactly what a reader would get.
      auto emit = [this](const ServiceEvent& e) { events_.push_back(service_event_json(e)); };
      out.emplace(co_await pair_for_service(config_, path_, emit, time.clock));
    });
    // Measured on the virtual clock, so seconds of polling cost no real time.
    waited_ = time.clock.now() - began;
    return std::move(*out);
  }

  // The claims among the requests, once `expected` of them are logged (the
  // fake logs on a thread of its own).
  std::size_t claims(std::size_t expected) const {
    (void)fake_->wait_for_request(static_cast<int>(expected) + 1);
    // The wait above asks for one request more than the claims, for the one that starts the
    // pairing. Its result is ignored because the count decides.
    std::size_t n = 0;
    for (const auto& r : fake_->requests())
      if (r["target"] == kClaimPath) ++n;
    return n;
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "tessild.toml";
  config::Config config_;
  std::optional<FakeService> fake_;
  async::Clock::duration waited_{};
  std::vector<std::string> events_;
};

TEST_F(ServicePairing, ClaimsEachIntervalUntilApprovedAndStoresTheCredentials) {
  start(Json::array({start_rule(created_body("2099-01-01T00:00:00Z", 3)), claim_rule(202),
                     claim_rule(202), claim_rule(200, claimed_body())}));
  auto paired = pair();
  ASSERT_TRUE(paired) << paired.error().render_detailed();
  EXPECT_EQ(paired->harness_id.to_string(), kHarnessId);
  EXPECT_EQ(paired->token, "tshk_secret_1");
  // Three claims with 3 seconds before each, the first included: 3 * 3 = 9.
  EXPECT_EQ(waited_, std::chrono::seconds(9));
  EXPECT_EQ(claims(3), 3u);
  // Exactly two events: the claims answered with 202 announce nothing.
  EXPECT_EQ(events_,
            (std::vector<std::string>{
                R"({"event":"pairing","code":"K7-QX",)"
                R"("url":"https://web.example/app/settings/harness?pair=K7-QX",)"
                R"("expires_at":"2099-01-01T00:00:00Z"})",
                R"({"event":"paired","harness_id":")" + std::string(kHarnessId) + R"("})"}));

  auto loaded = config::load_config(path_);
  ASSERT_TRUE(loaded) << loaded.error().what();
  // What was returned must also be what a later start reads from the file.
  EXPECT_EQ(loaded->credentials, *paired);
  EXPECT_TRUE(read_file(path_).starts_with("# mine\n"));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The file now holds a token, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ServicePairing, EndsWithoutCredentials) {
  struct Case {
    const char* name;
    Json rules;
    std::string sentence;
    std::size_t claims;
  };
  // The interval of 0 in the first case is polled as one second, so its two claims take two
  // seconds. The start failure has no pairing and thus no claims.
  const Case cases[] = {
      {"refused",
       Json::array(
           {start_rule(created_body("2099-01-01T00:00:00Z", 0)), claim_rule(202), claim_rule(410)}),
       "the pairing is no longer claimable (expired or already used)", 2},
      // Expired by the first wait: no claim goes out.
      {"expired", Json::array({start_rule(created_body("2020-01-01T00:00:00Z", 3))}),
       "the pairing code expired before it was approved", 0},
      {"poll failed",
       Json::array({start_rule(created_body("2099-01-01T00:00:00Z", 1)), claim_rule(500, "later")}),
       "the service refused the pairing poll (500 Internal Server Error): later", 1},
      {"start failed", Json::array({start_rule("busy", 503)}),
       "the service refused to start pairing (503 Service Unavailable): busy", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all cases, so the events of the one before must go.
    events_.clear();
    start(c.rules);
    // Read after start, which writes the config anew for each case; a failed pairing must leave it
    // as it was.
    const std::string before = read_file(path_);
    auto paired = pair();
    ASSERT_FALSE(paired);
    EXPECT_EQ(paired.error().sentence(), c.sentence);
    EXPECT_EQ(claims(c.claims), c.claims);
    if (c.claims > 0) {
      EXPECT_EQ(waited_, c.claims * std::chrono::seconds(1));
    }
    EXPECT_EQ(read_file(path_), before);
    // The code is announced as soon as the pairing exists, even if it then fails, so only the
    // failed start has no event.
    EXPECT_EQ(events_.size(), std::string_view(c.name) == "start failed" ? 0u : 1u);
    // The detailed error must not carry the device secret, ds_secret_1, from the service's answer.
    EXPECT_EQ(paired.error().render_detailed().find("secret"), std::string::npos);
  }
}

// On the real timer: a wait too long for the clock must not come round to
// a claim at once, and it can still be dropped, as the shutdown signal does.
// The pairing is made first and raced later, with a lambda for its sink, as
// the start-up does.
TEST_F(ServicePairing, AnIntervalTooLongForTheClockSendsNoClaim) {
  start(Json::array(
      {start_rule(created_body("2099-01-01T00:00:00Z", "18446744073709551615")), claim_rule(202)}));
  boost::asio::io_context ctx;
  // Stays empty if the race is still open when run_for gives up, which then fails the assertion.
  std::optional<std::size_t> winner;
  auto& clock = async::real_clock();
  auto emit = [this](const ServiceEvent& e) { events_.push_back(service_event_json(e)); };
  boost::asio::co_spawn(
      ctx,
      [&]() -> boost::asio::awaitable<void> {
        // Only creates the coroutine; its body starts once select awaits it. The config, the path,
        // emit and the clock are declared outside and so outlive it.
        auto pairing = pair_for_service(config_, path_, emit, clock);
        // Kept in a named variable because a lambda coroutine reaches its captures through the
        // closure, which must live until the coroutine ends.
        auto announced_then_a_while = [&]() -> boost::asio::awaitable<void> {
          while (events_.empty()) co_await clock.sleep_for(std::chrono::milliseconds(5));
          co_await clock.sleep_for(std::chrono::milliseconds(200));
        };
        auto later = announced_then_a_while();
        // Index 1 is the timer. It wins 200 ms after the announcement, and the pairing is dropped
        // in the middle of its wait.
        auto r = co_await async::select(std::move(pairing), std::move(later));
        winner = r.index();
      },
      [](std::exception_ptr e) {
        // Thrown again from the handler, an exception leaves ctx.run_for and fails the test
        // instead of being lost.
        if (e) std::rethrow_exception(e);
      });
  ctx.run_for(std::chrono::seconds(20));
  ASSERT_EQ(winner, 1u);
  EXPECT_EQ(events_.size(), 1u);
  // With 0 expected, this waits just for the request that started the pairing and then counts the
  // claims.
  EXPECT_EQ(claims(0), 0u);
  EXPECT_EQ(read_file(path_).find("credentials"), std::string::npos);
}

}  // namespace
}  // namespace tessild::cli
