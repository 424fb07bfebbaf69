// The agent-session calls against the fake service; the waits between
// attempts on a manual clock.
#include "api/agent_session.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>

#include "base/async/task.hpp"
#include "base/log.hpp"
#include "support.hpp"
#include "support/log_capture.hpp"

namespace tessild::api {
namespace {

using namespace testing;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// In lower case, the form to_string gives back, while the session record below spells the same id
// in upper case. Comparing the two therefore also shows that parsing takes either case.
constexpr std::string_view kSessionId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
// Serves both as the id of a create request and as the action id of a prompt.
constexpr std::string_view kRequestId = "00000000-0000-0000-0000-0000000000aa";
constexpr std::string_view kPath = "/api/agent-sessions";

const std::string kSessionRecord =
    R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"s","ownerId":"o","canEdit":false,)"
    R"("botId":"67e55044-10b1-426f-9247-bb680e5fe0c8","model":"m","harness":"h",)"
    R"("workspace":"/w","sandboxSize":"large","status":{"kind":"disconnected"},)"
    R"("createdAt":"2026-01-02T03:04:05Z","modifiedAt":"2026-01-02T03:04:05Z"})";
// A create answer wraps the record in a "session" object; the bare record is not what the call
// reads.
const std::string kCreatedSession = R"({"session":)" + kSessionRecord + "}";

// Dereferences the parse result unchecked, so the text must be a valid UUID.
json::Uuid session_uuid(std::string_view text) {
  return *json::Uuid::parse(text);
}

// Has both an id and a thread, which is what makes a create request eligible for retries. Tests
// that want a single attempt reset one of the two.
records::CreateAgentSessionRequest thread_request() {
  records::CreateAgentSessionRequest r;
  r.id = session_uuid(kRequestId);
  r.bot_id = session_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
  r.owner = "tessil|ada@example.com";
  r.thread = records::SessionThreadRequest{
      false, {}, {}, session_uuid(kSessionId), session_uuid(kRequestId), "p"};
  return r;
}

// With times left at 1 a rule answers one request, so an array of these rules scripts successive
// attempts in order.
Json session_rule(int status, std::string body, int times = 1) {
  return Json{{"method", "POST"},
              {"path", std::string(kPath)},
              {"status", status},
              {"body", std::move(body)},
              {"times", times}};
}

// The requests the fake has logged, read up to now: its log is in order,
// so once a command is acknowledged every earlier request line is in.
std::vector<Json> requests_seen(FakeService& fake) {
  // No test calls this path, so the extra rule changes no answer.
  fake.answer(Json{{"path", "/never-asked"}});
  return fake.requests();
}

TEST(SessionRetryPolicy, TheErrorAndTheAttemptGiveTheWaitOrTheEnd) {
  // The attempt is the number of the one that just failed, counted from 1. With two retries the
  // first failure gives 200 ms, the second 400 ms, and the third no value, which ends the call.
  const AgentSessionError http =
      AgentSessionError::Http{http::Error(http::Error::Kind::Connect, "could not connect")};
  auto status = [](int code) { return AgentSessionError(AgentSessionError::Status{code, ""}); };
  const AgentSessionError conflict = AgentSessionError::Conflict{};
  const SessionRetryPolicy twice{2}, never{0};
  struct Case {
    SessionRetryPolicy policy;
    AgentSessionError error;
    std::uint32_t attempt;
    std::optional<std::chrono::milliseconds> wait;
  };
  // The status cases sit on the edges of what is retried: 500 and 599 are, 499 and 600 are not,
  // and 429 is the one retried status here below 500. A conflict ends the call even with retries
  // left.
  const Case cases[] = {
      {twice, http, 1, 200ms},
      {twice, http, 2, 400ms},
      {twice, http, 3, std::nullopt},
      {twice, status(429), 1, 200ms},
      {twice, status(500), 2, 400ms},
      {twice, status(599), 1, 200ms},
      {twice, status(600), 1, std::nullopt},
      {twice, status(499), 1, std::nullopt},
      {twice, status(401), 1, std::nullopt},
      {twice, conflict, 1, std::nullopt},
      {never, http, 1, std::nullopt},
      {never, status(503), 1, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.policy.delay_after(c.error, c.attempt), c.wait)
        << c.error.what() << " after attempt " << c.attempt;
  // The multiplier saturates instead of wrapping.
  EXPECT_EQ(SessionRetryPolicy{1000}.delay_after(http, 900),
            std::chrono::milliseconds(std::numeric_limits<std::int64_t>::max()));

  auto request = thread_request();
  EXPECT_EQ(SessionRetryPolicy::for_request(request).retries, 2u);
  request.thread.reset();
  // The id is still set here, so the missing thread alone takes the retries away.
  EXPECT_EQ(SessionRetryPolicy::for_request(request).retries, 0u);
}

// Runs calls against a fake service with the waits between attempts on a manual clock, so a test
// with two retries takes no real waiting time. create() drives a whole call and leaves its waits
// in waits_ for the test to check.
class AgentSession : public ::testing::Test {
 protected:
  // The client gets the real clock for its HTTP work; only the waits between attempts use clock_.
  // The storage URL has a host under the reserved .invalid domain, so a request built on the wrong
  // base could not reach the fake.
  ApiClient client_for(const std::string& base) {
    config::TessilApi urls;
    urls.api_url = base;
    urls.storage_url = "http://storage.invalid";
    return ApiClient::from_api_settings(urls, "tshk_token", async::real_clock());
  }
  // The base ends in a slash on purpose: the requests must still arrive at /api/agent-sessions,
  // with a single slash.
  ApiClient client_for(const FakeService& fake) { return client_for(fake.url("/api/")); }

  // The whole call, each wait between attempts passed at once; how many
  // waits there were, and how long, on the manual clock.
  AgentSessionResult<records::AgentSessionResponse> create(
      const ApiClient& client, const records::CreateAgentSessionRequest& request) {
    // Cleared per call, so a test that calls create twice sees only the waits of the latest call.
    waits_.clear();
    auto task =
        async::spawn(io_.get_executor(), create_agent_session(client, request, for_user_, clock_));
    for (;;) {
      // Runs the context until the call has either ended or gone to sleep on the manual clock.
      // Nothing else moves that clock, so a sleeping call stays asleep until the advance below.
      if (!run_until(io_, [&] { return task.is_finished() || clock_.sleepers() > 0; })) {
        ADD_FAILURE() << "the call neither ended nor waited";
        break;
      }
      if (task.is_finished()) break;
      // The wait is measured from the present time of the clock, and the clock then moves by
      // exactly that much. After 200 ms the second deadline therefore reads as 400 ms, not as the
      // sum of 600.
      auto wait = *clock_.next_deadline() - clock_.now();
      waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
      clock_.advance(wait);
    }
    auto joined = run(io_, task.join());
    EXPECT_TRUE(joined);
    return std::move(*joined);
  }

  asio::io_context io_;
  async::ManualClock clock_;
  // Given in mixed case, while the header expected on the wire is all lower case.
  records::PrincipalId for_user_ = *records::parse_user_identity("tessil|Ada@Example.com");
  std::vector<std::chrono::milliseconds> waits_;
};

// Each case counts the requests that reached the fake: 3 where the failure is retried to the end,
// 1 where the first failure is final.
TEST_F(AgentSession, RetriesOnlyARequestWithIdAndThreadAndOnlyAfterFailuresThatMayPass) {
  auto without_thread = thread_request();
  without_thread.thread.reset();
  auto without_id = thread_request();
  without_id.id.reset();
  struct Case {
    const char* what;
    records::CreateAgentSessionRequest request;
    int status;
    std::string body;
    std::size_t requests;
  };
  // A 200 whose body can't be read is retried like a connection failure, since the call reports it
  // as an HTTP error and not as a status.
  const Case cases[] = {
      {"503 without thread", without_thread, 503, "busy", 1},
      {"503 without id", without_id, 503, "busy", 1},
      {"503", thread_request(), 503, "busy", 3},
      {"500", thread_request(), 500, "", 3},
      {"429", thread_request(), 429, "slow down", 3},
      {"an unreadable success", thread_request(), 200, "{}", 3},
      {"400", thread_request(), 400, "bad", 1},
      {"401", thread_request(), 401, "who", 1},
      {"403", thread_request(), 403, "no", 1},
      {"404", thread_request(), 404, "none", 1},
      {"409", thread_request(), 409, "{}", 1},
  };
  auto fake = start_fake();
  int n = 0;
  for (const auto& c : cases) {
    // A path of its own for each case on the one fake.
    const std::string base = "/case" + std::to_string(++n);
    // The rule sets no times, so that it can answer all three attempts of a case alike.
    fake.answer(Json{{"path", base + "/agent-sessions"}, {"status", c.status}, {"body", c.body}});
    auto result = create(client_for(fake.url(base)), c.request);
    ASSERT_FALSE(result) << c.what;
    std::size_t sent = 0;
    // The log also holds the requests of the earlier cases, so only those with this case's target
    // are counted.
    for (const auto& r : requests_seen(fake)) sent += r["target"] == base + "/agent-sessions";
    EXPECT_EQ(sent, c.requests) << c.what;
    // A wait lies between two requests: three requests mean two waits, one request none.
    EXPECT_EQ(waits_.size(), c.requests - 1) << c.what;
  }
}

TEST_F(AgentSession, ThreeFailuresAre200And400MillisecondsApartAndTheLastOneIsReturned) {
  // The three bodies differ so that the returned error tells which attempt it came from. The last
  // one also has a character of several bytes, which must come through unchanged.
  auto fake = start_fake(Json::array({session_rule(503, "busy 1"), session_rule(502, "busy 2"),
                                      session_rule(503, "busy \xE2\x9C\x93")}));
  auto result = create(client_for(fake), thread_request());
  // Two waits for three attempts: none follows the last failure.
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{200ms, 400ms}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AgentSessionError(AgentSessionError::Status{503, "busy \xE2\x9C\x93"}));
  EXPECT_EQ(result.error().what(),
            "the service answered 503 Service Unavailable: busy \xE2\x9C\x93");
  EXPECT_EQ(requests_seen(fake).size(), 3u);

  // A retry that meets a success ends with it.
  auto second =
      start_fake(Json::array({session_rule(503, ""), session_rule(201, kCreatedSession)}));
  auto created = create(client_for(second), thread_request());
  ASSERT_TRUE(created) << created.error().what();
  EXPECT_EQ(created->id.to_string(), kSessionId);
  // One failure, one wait; the success on the second attempt leaves the remaining retry unused.
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{200ms}));
}

TEST_F(AgentSession, ARefusedConnectionIsRetried) {
  // Port 0 lets the system choose a free port. Closing the acceptor leaves nobody listening there,
  // so a connection to it is refused.
  asio::ip::tcp::acceptor probe(io_, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  auto result = create(client_for("http://127.0.0.1:" + std::to_string(port)), thread_request());
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<AgentSessionError::Http>(result.error()));
  // Two waits show that all three attempts were made, as no fake is there to count them.
  EXPECT_EQ(waits_.size(), 2u);
}

TEST_F(AgentSession, DroppingTheCallDuringAWaitSendsNothingMore) {
  // The rule would answer ten requests, so a stray retry would get an answer and show up in the
  // log.
  auto fake = start_fake(Json::array({session_rule(503, "busy", 10)}));
  auto client = client_for(fake);
  auto request = thread_request();
  auto task =
      async::spawn(io_.get_executor(), create_agent_session(client, request, for_user_, clock_));
  // By now the first attempt has been answered with 503 and the call sleeps before the second.
  ASSERT_TRUE(run_until(io_, [&] { return clock_.sleepers() > 0; }));
  task.abort();
  // The abort must have taken effect before the clock moves, or the sleeping call could wake and
  // send again.
  ASSERT_TRUE(run_until(io_, [&] { return task.is_finished(); }));
  // Far beyond the 200 ms of the first wait, so a sleep that outlived the abort would now end.
  clock_.advance(10s);
  // Gives the context some short turns in which a leftover attempt could go out. A context that
  // ran out of work has to be restarted first, otherwise run_for returns at once.
  for (int i = 0; i < 20; ++i) {
    if (io_.stopped()) io_.restart();
    io_.run_for(1ms);
  }
  EXPECT_EQ(requests_seen(fake).size(), 1u);
}

TEST_F(AgentSession, AConflictNamesTheExistingSessionOnlyWhenItsAnswerReads) {
  struct Case {
    std::string body;
    bool named;
  };
  // The existing session is named only when the body has both a message, which may be empty, and a
  // valid id in either case. A null, missing or malformed field costs the id but not the kind of
  // error: it remains a conflict.
  const Case cases[] = {
      {R"({"message":"anything at all","sessionId":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})", true},
      {R"({"sessionId":"6f9619ff-8b86-d011-b42d-00c04fc964ff","message":""})", true},
      {R"({"message":"m","sessionId":null})", false},
      {R"({"message":"m"})", false},
      {R"({"sessionId":"6f9619ff-8b86-d011-b42d-00c04fc964ff"})", false},
      {R"({"message":"m","sessionId":"nope"})", false},
      {"not json", false},
      {"", false},
  };
  auto fake = start_fake();
  int n = 0;
  for (const auto& c : cases) {
    const std::string base = "/case" + std::to_string(++n);
    fake.answer(Json{{"path", base + "/agent-sessions"}, {"status", 409}, {"body", c.body}});
    auto result = create(client_for(fake.url(base)), thread_request());
    ASSERT_FALSE(result) << c.body;
    const auto* conflict = std::get_if<AgentSessionError::Conflict>(&result.error());
    ASSERT_TRUE(conflict) << c.body;
    EXPECT_EQ(conflict->session_id.has_value(), c.named) << c.body;
    if (c.named) {
      EXPECT_EQ(conflict->session_id->to_string(), kSessionId);
    }
    // The text is the same for each body; the message sent by the service is not repeated in it.
    EXPECT_EQ(result.error().what(), "this agent already has a session for this thread");
  }
}

TEST_F(AgentSession, A201IsASuccessAndA200WithABadBodyIsAnHttpError) {
  // The first body ends in a line feed after the JSON, which must not make it unreadable. The
  // second is valid JSON whose session lacks its fields.
  auto fake = start_fake(Json::array(
      {session_rule(201, kCreatedSession + "\n"), session_rule(200, R"({"session":{}})")}));
  auto request = thread_request();
  // Without a thread there are no retries, so the unreadable 200 is returned after one request.
  request.thread.reset();
  auto created = create(client_for(fake), request);
  ASSERT_TRUE(created) << created.error().what();
  EXPECT_EQ(created->id.to_string(), kSessionId);

  auto bad = create(client_for(fake), request);
  ASSERT_FALSE(bad);
  ASSERT_TRUE(std::holds_alternative<AgentSessionError::Http>(bad.error()));
  // The error names the field the reader missed, here the first one of the record.
  EXPECT_NE(bad.error().what().find("missing field `id`"), std::string::npos) << bad.error().what();
}

TEST_F(AgentSession, BothCallsSendTheirAddressHeadersAndBody) {
  // The control rule answers 204, so the action has to count as a success without any body to
  // read.
  auto fake = start_fake(
      Json::array({session_rule(201, kCreatedSession),
                   Json{{"method", "POST"},
                        {"path", "/api/agent-sessions/" + std::string(kSessionId) + "/control"},
                        {"status", 204}}}));
  auto client = client_for(fake);
  auto request = thread_request();
  request.thread.reset();
  ASSERT_TRUE(create(client, request));
  // The quotes must arrive escaped in the JSON body.
  const std::string prompt = "do \"it\"";
  auto sent = run(io_, send_session_action(client, for_user_, session_uuid(kSessionId), prompt,
                                           session_uuid(kRequestId), std::nullopt));
  ASSERT_TRUE(sent) << sent.error().what();

  const auto requests = requests_seen(fake);
  ASSERT_EQ(requests.size(), 2u);
  // Compared as a list, so order and spelling count as well as values: Host comes first, then the
  // client's defaults, the token, the user and the content type. The host carries the port the
  // fake was given.
  const Json expected_headers =
      Json::parse(R"([["Host","127.0.0.1:)" + std::to_string(fake.port()) +
                  R"("],)"
                  R"(["accept","*/*"],["accept-encoding","gzip, deflate"],)"
                  R"(["x-tessil-harness-token","tshk_token"],)"
                  R"(["x-tessil-harness-for-tessil-user-id","tessil|ada@example.com"],)"
                  R"(["content-type","application/json"]])");
  struct Seen {
    std::string target;
    std::string body;
  };
  // The bodies are compared as text, which pins the order of the fields too. In the create request
  // unset fields go out as null, whereas the action has no field for the nullopt passed last.
  const Seen seen[] = {
      {"/api/agent-sessions",
       R"({"id":"00000000-0000-0000-0000-0000000000aa",)"
       R"("botId":"67e55044-10b1-426f-9247-bb680e5fe0c8","workspace":null,"prompt":null,)"
       R"("repoUrl":null,"repoBranch":null,"owner":"tessil|ada@example.com","thread":null,)"
       R"("instructions":null,"model":null})"},
      {"/api/agent-sessions/6f9619ff-8b86-d011-b42d-00c04fc964ff/control",
       R"({"actionId":"00000000-0000-0000-0000-0000000000aa","type":"prompt",)"
       R"("prompt":"do \"it\""})"},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i]["method"], "POST");
    EXPECT_EQ(requests[i]["target"], seen[i].target);
    EXPECT_EQ(requests[i]["body"], seen[i].body);
    Json headers = requests[i]["headers"];
    // The length is the body's; only its place is checked here.
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers.back()[0], "Content-Length");
    // Taken off so that one expected list fits both requests, whose bodies differ in length.
    headers.erase(headers.size() - 1);
    EXPECT_EQ(headers, expected_headers) << i;
  }
}

// The same 409 that create turns into a Conflict stays a plain Status here, with the body as its
// text.
TEST_F(AgentSession, AConflictOnTheActionIsARefusedAnswer) {
  auto fake = start_fake(Json::array(
      {Json{{"prefix", "/api/agent-sessions/"},
            {"status", 409},
            {"body", "busy with another prompt"},
            {"times", 1}},
       // UTF-16 named by its byte-order mark, then an unpaired surrogate.
       Json{{"prefix", "/api/agent-sessions/"}, {"status", 500}, {"body_b64", "//5oAGkAANg="}}}));
  auto client = client_for(fake);
  // Makes the same call each time; the first rule is used up by one request, so the second call
  // meets the 500.
  auto send = [&] {
    return run(io_, send_session_action(client, for_user_, session_uuid(kSessionId), "p",
                                        session_uuid(kRequestId), std::nullopt));
  };
  auto sent = send();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(),
            AgentSessionError(AgentSessionError::Status{409, "busy with another prompt"}));
  sent = send();
  ASSERT_FALSE(sent);
  // The text is decoded from the encoding its mark names, and the unpaired surrogate becomes
  // U+FFFD, written here as its three UTF-8 bytes.
  EXPECT_EQ(sent.error(), AgentSessionError(AgentSessionError::Status{500, "hi\xEF\xBF\xBD"}));
}

TEST_F(AgentSession, RefusedCredentialsAreLoggedOncePerAnswer) {
  // In place before either call, so it holds the records of both: one after the first, two after
  // the second.
  test_support::ScopedCapture capture;
  // The second rule matches by prefix because the path of the action goes on with the session id
  // and "control".
  auto fake = start_fake(Json::array({session_rule(401, "token revoked"),
                                      Json{{"prefix", "/api/agent-sessions/"}, {"status", 403}}}));
  auto result = create(client_for(fake), thread_request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().what(), "the service answered 401 Unauthorized: token revoked");
  auto events = capture.find(log::Level::Error, "tessild::outbound::agent_session",
                             "the server refused this harness's credentials; press p to re-pair");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("status"), "401 Unauthorized");

  auto sent = run(io_, send_session_action(client_for(fake), for_user_, session_uuid(kSessionId),
                                           "p", session_uuid(kRequestId), std::nullopt));
  ASSERT_FALSE(sent);
  events = capture.find(log::Level::Error, "tessild::outbound::agent_session",
                        "the server refused this harness's credentials; press p to re-pair");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].field("status"), "403 Forbidden");
  // With an empty body the text still ends in the colon and the space.
  EXPECT_EQ(sent.error().what(), "the service answered 403 Forbidden: ");
}

TEST_F(AgentSession, ATokenThatIsNoHeaderValueIsAnHttpErrorAndNothingGoesOut) {
  // A success is ready, so a request that did go out would make the call succeed and fail the
  // test.
  auto fake = start_fake(Json::array({session_rule(201, kCreatedSession)}));
  auto client = client_for(fake);
  // Set on the finished client; the line feed makes it unusable as a header value.
  client.token = "tshk_bad\nsecret";
  auto result = create(client, thread_request());
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<AgentSessionError::Http>(result.error()));
  // create has run the call to its end, so the empty log covers every attempt.
  EXPECT_TRUE(requests_seen(fake).empty());
  // The message must not repeat the token, not even the part after the line feed.
  EXPECT_EQ(result.error().what().find("secret"), std::string::npos) << result.error().what();
}

}  // namespace
}  // namespace tessild::api
