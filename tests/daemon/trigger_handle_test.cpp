// Trigger handling against the fake service: the session request, the
// gateway wait on a flag the test writes, and the prompt action. Time is a
// manual clock moved by hand once the handling is seen to wait for it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "api/support.hpp"
#include "base/async/watch.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "daemon/dispatch.hpp"
#include "daemon/session_id.hpp"
#include "daemon/trigger_handle.hpp"
#include "support/fake_service.hpp"
#include "support/log_capture.hpp"
#include "trigger_fixtures.hpp"

namespace tessild::daemon {
namespace {

using namespace fixtures;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using log::Level;
using test_support::FakeService;
using test_support::Json;

// Every envelope built here carries this id, and expect_all_in_span() looks for it in the span of
// each log record.
const Uuid kEventId = uuid("ee000000-0000-4000-8000-000000000001");
// Neither this id nor kResumed appears in any event, so a control request that targets one of them
// must have taken the id from the service's answer.
const Uuid kCreated = uuid("5e55105e-0000-4000-8000-00000000c0de");
const Uuid kResumed = uuid("5e55105e-0000-4000-8000-0000000beef0");
const std::string kToken = "tshk_token_1";
// Built from kCreated, so it has to stay below it: objects in one source file are initialised in
// the order they are defined.
const std::string kCreatedBody =
    R"({"session":{"id":")" + kCreated.to_string() +
    R"(","name":"s","ownerId":"o","canEdit":false,)"
    R"("botId":"6f9619ff-8b86-d011-b42d-00c04fc964ff","model":"m","harness":"h",)"
    R"("workspace":"/w","sandboxSize":"large","status":{"kind":"disconnected"},)"
    R"("createdAt":"2026-01-02T03:04:05Z","modifiedAt":"2026-01-02T03:04:05Z"}})";
// The serialized form of requested_context(), compared character by character inside the prompt
// action's body.
const std::string kContextJson =
    R"({"kind":"requested","requested_by":{"id":"u-1","name":"Ada","email":"ada@example.com"},)"
    R"("requested_at":"2023-11-14T22:13:20Z","repo_url":"https://git.example/repo"})";

// The prefix matches the base URL that context() sets up. A rule answers `times` requests, after
// which a later rule for the same path takes over, so a list such as 503 twice and then 201
// scripts a recovery.
Json rule(std::string path, int status, std::string body = "", int times = 1) {
  return Json{{"method", "POST"},
              {"path", "/api" + path},
              {"status", status},
              {"body", std::move(body)},
              {"times", times}};
}
Json create_rule(int status, std::string body = "", int times = 1) {
  return rule("/agent-sessions", status, std::move(body), times);
}
Json control_rule(const Uuid& session, int status = 200) {
  return rule("/agent-sessions/" + session.to_string() + "/control", status);
}

// Names are compared exactly, so callers ask in lower case. A missing header gives nullopt, which
// is unequal to every string and so fails the comparison in the test.
std::optional<std::string> header(const Json& request, std::string_view name) {
  for (const auto& h : request["headers"])
    if (h[0].get<std::string>() == name) return h[1].get<std::string>();
  return std::nullopt;
}

r::Event envelope(r::AgentTriggerTopicEvent kind) {
  return r::Event{kEventId, std::nullopt, std::nullopt, 1, std::move(kind)};
}

// Nobody is named as the trigger, so the sender, Ada, is the one the session is expected to be
// opened for.
r::Event channel_thread_mention() {
  return envelope(new_event(r::AgentBotMentionedEvent{
      kBot, channel_message(kAda, std::nullopt, kThread), requested_context()}));
}

// The event already names kSession, so handling it sends no create request and goes straight to
// the gateway wait and the prompt.
r::Event existing_thread_event(std::optional<r::TriggerContext> context = std::nullopt) {
  return envelope(
      existing_event(r::ThreadEventMetadata{kBot, kSession, r::ThreadEventKind::MentionThread,
                                            posted(kAda, std::nullopt), std::move(context)}));
}

// Runs handle_event on a single-threaded io_context against a fake HTTP service. A test starts the
// service with its rules, sets or withholds the gateway flag, starts an event and then drives io_
// through run_until(). Nothing progresses between those calls, so the clock can be moved at a
// known point. The context borrows the clock, the flag and the service's address, so it has to be
// rebuilt when the service or the flag is replaced.
class Handling : public ::testing::Test {
 protected:
  // The gateway begins as down. Tests not concerned with the wait send true before they start an
  // event.
  Handling() {
    auto [sender, receiver] = async::make_watch(false);
    flag_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
  }

  // A second call in one test replaces the service, and its request log starts afresh. An existing
  // context still holds the old address, so call context() again afterwards.
  void start_fake(Json rules) {
    test_support::FakeServiceOptions options;
    options.scenario = Json{{"rules", std::move(rules)}};
    fake_.emplace(test_support::FAKE_SERVICE_PROGRAM, std::move(options));
  }

  // This moves the receiver out of receiver_, so each further call needs a fresh watch pair first.
  // The doubled slash after /api is deliberate input for trim_base_url: the logged targets are
  // expected to begin with a plain /api/agent-sessions.
  DispatchContext& context(std::optional<std::string> repo_url = std::nullopt) {
    context_.emplace(DispatchContext{api::ApiClient{http::trim_base_url(fake_->url("/api//")),
                                                    kToken, http::Client({.clock = clock_})},
                                     "/home/ada/work", std::move(repo_url),
                                     RuntimeHandle{async::Task<void>(), std::move(*receiver_)},
                                     clock_});
    return *context_;
  }

  // Starts handling one event; finished() tells when it is done.
  void start(r::Event event) {
    // An existing context is reused, so a second event in the same test sees the same flag and
    // service. Tests that need a repository call context() themselves beforehand.
    if (!context_) context();
    // Without this, finish() would return at once on the previous event's result.
    result_.reset();
    asio::co_spawn(
        io_,
        [this, event = std::move(event)]() mutable -> asio::awaitable<void> {
          // The coroutine works on *context_ by reference, so the context must not be replaced
          // until the result is in.
          result_.emplace(co_await handle_event(*context_, std::move(event)));
        },
        asio::detached);
  }

  // Runs the handling in real time, the clock standing still, until `done`.
  bool run_until(const std::function<bool()>& done) {
    // The ten seconds are a real-time limit for a stuck test and have nothing to do with the
    // manual clock.
    return api::testing::run_until(io_, done, std::chrono::seconds(10));
  }
  bool finish() {
    // True means only that handling ended; whether it succeeded is a separate check on result_.
    return run_until([&] { return result_.has_value(); });
  }
  // Until the earliest sleeper is `d` from now: the handling waits for time.
  bool waits_for(async::Clock::duration d) {
    // The deadline must match exactly. With a sleeper 60 s away, waits_for(200ms) keeps running
    // until a nearer one appears. Call it before advancing the clock: a sleep that begins after
    // the advance would count from the later time.
    return run_until([&] { return clock_.next_deadline() == clock_.now() + d; });
  }
  bool requested(int n) {
    // Counts requests the service has logged, including those it never answers.
    return run_until([&] { return fake_->requests().size() >= static_cast<std::size_t>(n); });
  }
  // The requests logged so far: once a command is acknowledged, every
  // earlier request line is in.
  std::vector<Json> requests() {
    // No test requests this path, so the added rule changes no answer; only the acknowledgement
    // matters.
    fake_->answer(Json{{"path", "/never-asked"}});
    return fake_->requests();
  }

  std::string error_text() {
    // Handling should report a failure exactly once. Any other number comes back as text such as
    // "<0 errors>", so the failed comparison shows how many there were.
    auto errors = capture_.find(Level::Error, kTriggerLogTarget, "");
    if (errors.size() != 1) return "<" + std::to_string(errors.size()) + " errors>";
    return errors[0].field("error").value_or("<no error field>");
  }
  // Every record of the handling went through its span, and none shows the
  // harness token.
  void expect_all_in_span() {
    // Only string values can hold the token; fields of other types are passed over.
    auto shows_token = [](const log::Fields& fields) {
      for (const auto& f : fields)
        if (const auto* text = std::get_if<std::string>(&f.value);
            text && text->find(kToken) != std::string::npos)
          return true;
      return false;
    };
    // Covers everything captured since the sink was last cleared, checking message, fields and the
    // fields of each enclosing span.
    for (const auto& rec : capture_.sink().records()) {
      EXPECT_EQ(rec.span_field("event_id"), kEventId.to_string())
          << rec.target << ": " << rec.message;
      EXPECT_EQ(rec.message.find(kToken), std::string::npos) << rec.message;
      EXPECT_FALSE(shows_token(rec.fields)) << rec.target << ": " << rec.message;
      for (const auto& frame : rec.spans) EXPECT_FALSE(shows_token(frame.fields)) << frame.name;
    }
  }

  // Declared first so that logging is captured before the other members exist and until they are
  // all gone. Trace level lets the tests count every record of these targets.
  test_support::ScopedCapture capture_{
      "tessild::trigger=trace,tessild::dispatch=trace,tessild::outbound=trace"};
  asio::io_context io_;
  async::ManualClock clock_;
  std::optional<FakeService> fake_;
  std::optional<async::WatchSender<bool>> flag_;
  std::optional<async::WatchReceiver<bool>> receiver_;
  std::optional<DispatchContext> context_;
  // The outer optional is empty while handling runs; the inner result then holds success or the
  // error.
  std::optional<DispatchResult<void>> result_;
};

// The id is computed from bot and thread alone, so repeated events for one thread ask for the same
// session.
std::string session_id_text() {
  return thread_session_id(kBot, kThread).to_string();
}

// The flag is up before the start, so the gateway wait ends without the clock moving. Two requests
// are expected in order: one creating the session, one sending the prompt to it.
TEST_F(Handling, AChannelThreadMentionOpensTheSessionAndPostsThePrompt) {
  start_fake(Json::array({create_rule(201, kCreatedBody), control_rule(kCreated)}));
  flag_->send(true);
  start(channel_thread_mention());
  ASSERT_TRUE(finish());
  EXPECT_TRUE(result_->has_value());

  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  const auto& create = seen[0];
  EXPECT_EQ(create["method"], "POST");
  EXPECT_EQ(create["target"], "/api/agent-sessions");
  EXPECT_EQ(header(create, "x-tessil-harness-token"), kToken);
  EXPECT_EQ(header(create, "x-tessil-harness-for-tessil-user-id"), kAda);
  EXPECT_EQ(header(create, "content-type"), "application/json");
  const std::string channel = kChannel.to_string(), thread = kThread.to_string(),
                    message = kMessage.to_string();
  // Compared as a whole string, so key order and explicit nulls are part of the expectation. The
  // top-level prompt is null because the text travels in the thread's content here and again in
  // the control request. The origin's person is the sender, since the event has no triggered_by.
  EXPECT_EQ(create["body"], R"({"id":")" + session_id_text() + R"(","botId":")" + kBot.to_string() +
                                R"(","workspace":"/home/ada/work","prompt":null,"repoUrl":null,)"
                                R"("repoBranch":null,"owner":"tessil|ada@example.com","thread":)"
                                R"({"reuseOriginMessage":false,"parent":{"type":"channel","id":")" +
                                channel + R"("},"channelId":")" + channel + R"(","threadId":")" +
                                thread + R"(","messageId":")" + message +
                                R"(","content":"hello bot"},"instructions":null,"model":null,)"
                                R"("origin":{"origin":"mentioned","by":{"type":"person",)"
                                R"("user":"tessil|ada@example.com"},"message_id":")" +
                                message + R"("}})");

  const auto& action = seen[1];
  EXPECT_EQ(action["target"], "/api/agent-sessions/" + kCreated.to_string() + "/control");
  EXPECT_EQ(header(action, "x-tessil-harness-token"), kToken);
  EXPECT_EQ(header(action, "x-tessil-harness-for-tessil-user-id"), kAda);
  // The action takes the message's id as its own, and the context comes before the type.
  EXPECT_EQ(action["body"], R"({"actionId":")" + message + R"(","context":)" + kContextJson +
                                R"(,"type":"prompt","prompt":"hello bot"})");
  EXPECT_TRUE(capture_.find(Level::Error, kTriggerLogTarget, "").empty());
  expect_all_in_span();
}

// The parent is the document and channelId is an explicit null, whereas a missing context drops
// its key from the prompt action altogether.
TEST_F(Handling, ADocumentThreadHasNoChannelAndAPromptWithoutContextLeavesItOut) {
  start_fake(Json::array({create_rule(201, kCreatedBody), control_rule(kCreated)}));
  flag_->send(true);
  auto event = r::AgentMentionedEvent{kBot, posted(kAda, std::nullopt, kThread), std::nullopt};
  start(envelope(new_event(std::move(event))));
  ASSERT_TRUE(finish());
  EXPECT_TRUE(result_->has_value());
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  const std::string body = seen[0]["body"];
  EXPECT_NE(body.find(R"("thread":{"reuseOriginMessage":false,"parent":{"type":"document",)"
                      R"("id":"doc-7"},"channelId":null,"threadId":")" +
                      kThread.to_string() + "\""),
            std::string::npos)
      << body;
  EXPECT_EQ(seen[1]["body"], R"({"actionId":")" + kMessage.to_string() +
                                 R"(","type":"prompt","prompt":"please look"})");
}

// The thread id stands in for the message id, both in the create request and as the action id, and
// reuseOriginMessage turns true. A default-constructed origin leaves no "origin" key, unlike the
// null fields beside it.
TEST_F(Handling, AnAssignedTaskReusesItsMessageAndLeavesAnAbsentOriginOut) {
  start_fake(Json::array({create_rule(201, kCreatedBody), control_rule(kCreated)}));
  flag_->send(true);
  start(envelope(assigned(std::nullopt, "do it")));
  ASSERT_TRUE(finish());
  EXPECT_TRUE(result_->has_value());
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  const std::string thread = kThread.to_string();
  EXPECT_EQ(seen[0]["body"],
            R"({"id":")" + thread_session_id(kBot, kThread).to_string() + R"(","botId":")" +
                kBot.to_string() +
                R"(","workspace":"/home/ada/work","prompt":null,"repoUrl":null,)"
                R"("repoBranch":null,"owner":"tessil|ada@example.com","thread":)"
                R"({"reuseOriginMessage":true,"parent":{"type":"document","id":"task-1"},)"
                R"("channelId":null,"threadId":")" +
                thread + R"(","messageId":")" + thread +
                R"(","content":"do it"},"instructions":null,"model":null})");
  EXPECT_EQ(seen[1]["body"],
            R"({"actionId":")" + thread + R"(","type":"prompt","prompt":"do it"})");
}

// A 409 that names a session counts as success: the prompt goes to the named session, not to the
// id that was asked for.
TEST_F(Handling, AConflictNamingTheSessionResumesIt) {
  start_fake(Json::array(
      {create_rule(409, R"({"sessionId":")" + kResumed.to_string() + R"(","message":"exists"})"),
       control_rule(kResumed)}));
  flag_->send(true);
  start(channel_thread_mention());
  ASSERT_TRUE(finish());
  EXPECT_TRUE(result_->has_value());
  auto resumed =
      capture_.find(Level::Info, kDispatchLogTarget, "thread already has a session; resuming it");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].fields,
            (log::Fields{{"thread_id", kThread.to_string()}, {"session", kResumed.to_string()}}));
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["target"], "/api/agent-sessions/" + kResumed.to_string() + "/control");
  expect_all_in_span();
}

// With no session id in the 409 there is nowhere to send the prompt. The result is still a
// success, with a warning in place of an error, and the create request is the only one sent.
TEST_F(Handling, AConflictWithoutASessionIsAckedWithoutAPrompt) {
  start_fake(Json::array({create_rule(409, R"({"message":"exists"})")}));
  flag_->send(true);
  start(channel_thread_mention());
  ASSERT_TRUE(finish());
  EXPECT_TRUE(result_->has_value());
  auto acked = capture_.find(Level::Warn, kDispatchLogTarget,
                             "thread has a session the service could not name; acked");
  ASSERT_EQ(acked.size(), 1u);
  EXPECT_EQ(acked[0].fields, (log::Fields{{"thread_id", kThread.to_string()}}));
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_TRUE(capture_.find(Level::Error, kTriggerLogTarget, "").empty());
}

// The first rule uses up two attempts, so the third gets the 201. The four logged requests are
// three creates and one prompt.
TEST_F(Handling, UnavailableTwiceIsRetriedAfter200And400Ms) {
  start_fake(Json::array(
      {create_rule(503, "busy", 2), create_rule(201, kCreatedBody), control_rule(kCreated)}));
  flag_->send(true);
  const auto t0 = clock_.now();
  start(channel_thread_mention());
  ASSERT_TRUE(waits_for(200ms));
  clock_.advance(200ms);
  // The second attempt must have arrived before the next wait is looked for. The clock then stands
  // at t0 + 200 ms, and the 400 ms count from there rather than from the start.
  ASSERT_TRUE(requested(2));
  ASSERT_TRUE(waits_for(400ms));
  EXPECT_EQ(clock_.now(), t0 + 200ms);
  clock_.advance(400ms);
  ASSERT_TRUE(finish());
  EXPECT_TRUE(result_->has_value());
  auto seen = requests();
  ASSERT_EQ(seen.size(), 4u);
  // A retry repeats the body unchanged, session id included, so the service can recognise it as
  // the same request.
  EXPECT_EQ(seen[2]["body"], seen[0]["body"]);
  EXPECT_EQ(seen[3]["target"], "/api/agent-sessions/" + kCreated.to_string() + "/control");
}

// The first case fails while creating the session, with three 500 answers for three attempts; the
// second creates it and fails on the prompt. Both must give the same text in the result and in the
// single error record. An empty answer body leaves the text ending in a colon and a space.
TEST_F(Handling, SessionErrorsAreLoggedOnceWithTheirText) {
  struct Case {
    Json rules;
    std::string error;
  };
  const Case cases[] = {
      {Json::array({create_rule(500, "boom", 3)}),
       "the service answered 500 Internal Server Error: boom"},
      {Json::array({create_rule(201, kCreatedBody), control_rule(kCreated, 422)}),
       "the service answered 422 Unprocessable Entity: "},
  };
  for (const auto& c : cases) {
    capture_.sink().clear();
    start_fake(c.rules);
    // The previous context() took the receiver, so each case needs a new pair; this one starts
    // with the gateway up.
    auto [sender, receiver] = async::make_watch(true);
    flag_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
    context();
    start(channel_thread_mention());
    // The retries of a 5xx wait on the manual clock.
    ASSERT_TRUE(run_until([&] {
      // Only the retry pauses of 200 and 400 ms are skipped. A request in flight also has a 60 s
      // limit on this clock, and jumping to that would turn the expected answer into a timeout.
      if (clock_.next_deadline() && *clock_.next_deadline() - clock_.now() <= 400ms)
        clock_.advance(*clock_.next_deadline() - clock_.now());
      return result_.has_value();
    }));
    ASSERT_FALSE(result_->has_value());
    EXPECT_EQ(result_->error().what(), c.error);
    EXPECT_EQ(error_text(), c.error);
    expect_all_in_span();
  }
}

// A 401 yields exactly two error records, in this order: the outbound client's advice to re-pair,
// then the handler's own error with the status and body.
TEST_F(Handling, RefusedCredentialsAreReportedByTheClientFirst) {
  start_fake(Json::array({create_rule(401, "no")}));
  flag_->send(true);
  start(channel_thread_mention());
  ASSERT_TRUE(finish());
  auto records = capture_.sink().records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::Error);
  EXPECT_EQ(records[0].target, "tessild::outbound::agent_session");
  EXPECT_EQ(records[0].message,
            "the server refused this harness's credentials; press p to re-pair");
  EXPECT_EQ(records[1].target, kTriggerLogTarget);
  EXPECT_EQ(records[1].field("error"), "the service answered 401 Unauthorized: no");
  expect_all_in_span();
}

TEST_F(Handling, ARequestedSessionNeedsTheConfiguredRepository) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt configured, asked;
    bool sent;
    std::string repo_json;  // as written when sent
  };
  const Case cases[] = {
      {"https://r", "https://r", true, R"("https://r")"},
      {"https://r", "https://R", false, ""},
      {"https://r", "https://r ", false, ""},
      {std::nullopt, "https://r", false, ""},
      {"https://r", std::nullopt, true, R"("https://r")"},
      {std::nullopt, std::nullopt, true, "null"},
      {"", "", true, R"("")"},
      {std::nullopt, "", false, ""},
      {"https://r", "", false, ""},
  };
  // One service serves the whole table, so its log keeps growing; the rule's count of 100 is ample
  // for all the cases.
  start_fake(Json::array({create_rule(201, kCreatedBody, 100)}));
  // The number of requests logged so far, which is also the index of the next one. A refused case
  // must leave it unchanged.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    const auto what = c.configured.value_or("<none>") + " / " + c.asked.value_or("<none>");
    capture_.sink().clear();
    auto [sender, receiver] = async::make_watch(true);
    flag_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
    context(c.configured);
    // The session id comes from the event itself rather than from a bot and thread, which is why
    // the body below has kSession and a null thread.
    auto event = r::AgentSessionRequestedEvent{kBot,    kSession,           kAda,
                                               c.asked, r::TriggerOrigin{}, std::nullopt};
    start(envelope(new_event(std::move(event))));
    ASSERT_TRUE(finish()) << what;
    auto seen = requests();
    if (!c.sent) {
      // The refusal comes before any call to the service.
      EXPECT_EQ(seen.size(), sent) << what;
      EXPECT_EQ(error_text(),
                "workspace preparation failed: this machine does not manage repositories; "
                "choose a Trovik agent in tessild")
          << what;
      continue;
    }
    EXPECT_TRUE(result_->has_value()) << what;
    ASSERT_EQ(seen.size(), sent + 1) << what;
    EXPECT_EQ(seen[sent]["body"],
              R"({"id":")" + kSession.to_string() + R"(","botId":")" + kBot.to_string() +
                  R"(","workspace":"/home/ada/work","prompt":null,"repoUrl":)" + c.repo_json +
                  R"(,"repoBranch":null,"owner":"tessil|ada@example.com","thread":null,)"
                  R"("instructions":null,"model":null})")
        << what;
    sent += 1;  // no prompt action follows
  }
}

// The same 409 that resumes a thread's session is an error here, even though it names one, and no
// prompt follows.
TEST_F(Handling, ARequestedSessionThatExistsIsAnError) {
  start_fake(Json::array(
      {create_rule(409, R"({"sessionId":")" + kResumed.to_string() + R"(","message":"exists"})")}));
  flag_->send(true);
  start(envelope(new_event(r::AgentSessionRequestedEvent{kBot, kSession, kAda, std::nullopt,
                                                         r::TriggerOrigin{}, std::nullopt})));
  ASSERT_TRUE(finish());
  EXPECT_EQ(error_text(), "this agent already has a session for this thread");
  EXPECT_EQ(requests().size(), 1u);
}

// Handles two events with one context: the first runs into the 10 s limit, the second sees the
// flag rise in time. The second also shows that a timed-out wait leaves the receiver usable.
TEST_F(Handling, AnExistingSessionWaitsForTheGateway) {
  start_fake(Json::array({control_rule(kSession, 200)}));
  context();
  const auto t0 = clock_.now();
  // Down for good after 10 s: nothing is posted.
  start(existing_thread_event());
  // An existing session needs no create request, so the first sleeper is the gateway wait itself.
  ASSERT_TRUE(waits_for(10s));
  clock_.advance(10s);
  ASSERT_TRUE(finish());
  EXPECT_EQ(error_text(), "failed to dial the runtime gateway");
  ASSERT_TRUE(std::holds_alternative<DispatchError::Gateway>(result_->error()));
  EXPECT_EQ(std::get<DispatchError::Gateway>(result_->error()).cause.kind(),
            GatewayWaitError::Kind::TimedOut);
  EXPECT_TRUE(requests().empty());

  // Up at 3 s: the prompt goes out then.
  capture_.sink().clear();
  start(existing_thread_event(requested_context()));
  ASSERT_TRUE(waits_for(10s));
  clock_.advance(3s);
  EXPECT_FALSE(result_.has_value());
  flag_->send(true);
  ASSERT_TRUE(finish());
  EXPECT_TRUE(result_->has_value());
  // 10 s from the first event plus 3 s from the second: the prompt did not wait out its remaining
  // 7 s.
  EXPECT_EQ(clock_.now(), t0 + 13s);
  auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["target"], "/api/agent-sessions/" + kSession.to_string() + "/control");
  EXPECT_EQ(seen[0]["body"], R"({"actionId":")" + kMessage.to_string() + R"(","context":)" +
                                 kContextJson + R"(,"type":"prompt","prompt":"please look"})");
}

TEST_F(Handling, AClosedFlagFailsTheWaitAtOnce) {
  start_fake(Json::array({create_rule(201, kCreatedBody)}));
  context();
  // Destroying the sender closes the flag. The wait then ends as ConnectionClosed instead of
  // TimedOut, and the clock is never advanced.
  flag_.reset();
  // The session request still goes first.
  start(channel_thread_mention());
  ASSERT_TRUE(finish());
  EXPECT_EQ(error_text(), "failed to dial the runtime gateway");
  EXPECT_EQ(std::get<DispatchError::Gateway>(result_->error()).cause.kind(),
            GatewayWaitError::Kind::ConnectionClosed);
  auto seen = requests();
  // The create request alone was sent; the wait sits between it and the prompt, so its failure
  // holds the prompt back.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["target"], "/api/agent-sessions");
}

// The service creates the session for the first delivery and answers the second with a 409 naming
// it. Both deliveries succeed, and both prompts go to kCreated.
TEST_F(Handling, OneEnvelopeTwiceAsksForOneSessionAndResumesIt) {
  start_fake(Json::array(
      {create_rule(201, kCreatedBody), control_rule(kCreated),
       create_rule(409, R"({"sessionId":")" + kCreated.to_string() + R"(","message":"exists"})"),
       control_rule(kCreated)}));
  flag_->send(true);
  for (int i = 0; i < 2; ++i) {
    start(channel_thread_mention());
    ASSERT_TRUE(finish());
    EXPECT_TRUE(result_->has_value());
  }
  auto seen = requests();
  ASSERT_EQ(seen.size(), 4u);
  // The log runs create, prompt, create, prompt. Equal pairs show that the session id and the
  // action id depend on the event alone, so a redelivery can be matched to the first.
  EXPECT_EQ(seen[0]["body"], seen[2]["body"]);
  EXPECT_EQ(seen[1]["body"], seen[3]["body"]);
  EXPECT_EQ(seen[3]["target"], "/api/agent-sessions/" + kCreated.to_string() + "/control");
  EXPECT_EQ(
      capture_.find(Level::Info, kDispatchLogTarget, "thread already has a session; resuming it")
          .size(),
      1u);
}

TEST_F(Handling, ASessionCallNeverAnsweredEndsAfterThreeAttemptsOf60s) {
  Json hang = create_rule(200, "", 3);
  hang["action"] = "hang";
  start_fake(Json::array({hang, control_rule(kSession)}));
  flag_->send(true);
  const auto t0 = clock_.now();
  start(channel_thread_mention());
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // The request must have reached the service before its 60 s are looked for, so that all three
    // attempts are in the log.
    ASSERT_TRUE(requested(attempt));
    ASSERT_TRUE(waits_for(60s)) << attempt;
    clock_.advance(60s);
    // No pause follows the last attempt; handling ends as soon as its time is up.
    if (attempt == 3) break;
    ASSERT_TRUE(waits_for(attempt == 1 ? 200ms : 400ms)) << attempt;
    clock_.advance(attempt == 1 ? 200ms : 400ms);
  }
  ASSERT_TRUE(finish());
  EXPECT_EQ(clock_.now(), t0 + 180s + 600ms);
  EXPECT_EQ(capture_.find(Level::Error, kTriggerLogTarget, "").size(), 1u);
  EXPECT_FALSE(result_->has_value());
  ASSERT_TRUE(std::holds_alternative<DispatchError::Session>(result_->error()));
  // The timeout arrives as the Http alternative inside the session error.
  EXPECT_TRUE(std::holds_alternative<api::AgentSessionError::Http>(
      std::get<DispatchError::Session>(result_->error()).error));

  // The next event is handled as usual.
  start(existing_thread_event());
  ASSERT_TRUE(finish());
  EXPECT_TRUE(result_->has_value());
  auto seen = requests();
  // Three unanswered creates, then the single prompt of the second event.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3]["target"], "/api/agent-sessions/" + kSession.to_string() + "/control");
}

// Skipping counts as success, so the service has no rules and must see no requests. The single
// debug record gives the reason in its field, while the event id sits on the enclosing span.
TEST_F(Handling, ASkippedEventSendsNothingAndLogsOneDebugLine) {
  start_fake(Json::array());
  flag_->send(true);
  start(envelope(new_event(
      r::AgentConversationMessageEvent{kBot, kSession, posted(kAda, std::nullopt), std::nullopt})));
  ASSERT_TRUE(finish());
  EXPECT_TRUE(result_->has_value());
  auto records = capture_.sink().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Debug);
  EXPECT_EQ(records[0].target, kTriggerLogTarget);
  EXPECT_EQ(records[0].message, "agent-trigger stream event skipped");
  EXPECT_EQ(records[0].fields, (log::Fields{{"skipped", "Unrecognized"}}));
  ASSERT_EQ(records[0].spans.size(), 1u);
  EXPECT_EQ(records[0].spans[0].name, "handle_event");
  EXPECT_EQ(records[0].spans[0].fields, (log::Fields{{"event_id", kEventId.to_string()}}));
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace tessild::daemon
