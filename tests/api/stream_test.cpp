// The event stream against the fake service: the harness lookups, opening
// the stream, and reading it.
#include "api/stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "platform/memory.hpp"
#include "records/trigger_fixtures.hpp"
#include "support.hpp"
#include "support/log_capture.hpp"

namespace tessild::api::stream {
namespace {

using namespace api::testing;
namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* kEventA = "00000000-0000-4000-8000-00000000000a";
constexpr const char* kEventB = "00000000-0000-4000-8000-00000000000b";

// A valid envelope with this event id; `pad` lengthens its message.
std::string envelope(const std::string& event_id, std::size_t pad = 0) {
  // U1, U2 and TS are macros that expand to string literals, which the compiler joins to their
  // neighbours; that is why they need no plus sign, while event_id and the padding do.
  return R"({"event_id":")" + event_id +
         R"(","schema_version":1,"event_type":"agent_trigger.new","metadata":{"source":"mentioned","bot_id":")" U2
         R"(","message":{"parent":{"type":"channel","id":")" U1 R"("},"message_id":")" U2
         R"(","thread_id":null,"root_id":")" U1
         R"(","sender":"tessil|ada@x.io","triggered_by":null,"content":")" +
         std::string(pad, 'p') + R"(","mentions":[],"attachments":[],"created_at":")" TS R"("}}})";
}

// Only the team ids vary. With an id in the list connect asks for the team scope, and with an
// empty list for the user scope.
std::string harness_json(const Json& teams) {
  return R"({"id":")" U1
         R"(","kind":"local","name":"box-7","owner":{"type":"user","user_id":"u"},"shared_team_ids":)" +
         teams.dump() +
         R"(,"created_by":"ada","created_at":")" TS R"(","updated_at":")" TS
         R"(","connected":true})";
}

// connect reads this record before it opens the stream, so a test that wants a stream needs this
// rule beside stream_rule.
Json harness_rule(Json teams = Json::array()) {
  return {{"path", "/harnesses/me"}, {"body", harness_json(teams)}};
}

// The extra fields are merged over the base rule, so a test can add events or an encoding, and a
// field with the same name replaces the base one.
Json stream_rule(Json extra = Json::object()) {
  Json rule = {{"path", "/webhook/events/stream"}, {"action", "stream"}};
  rule.update(extra);
  return rule;
}

// An empty id or name leaves the key out altogether, so this helper cannot ask for an event with
// an id that is present but empty.
Json sse(std::string data, std::string id = "", std::string name = "") {
  Json e = {{"data", std::move(data)}};
  if (!id.empty()) e["id"] = std::move(id);
  if (!name.empty()) e["event"] = std::move(name);
  return e;
}

// "Event <id>", "ReadFailed <outer> / <root>", or the wakeup's name.
std::string show(const StreamWakeup& w) {
  // The last branch takes whatever was not named before it, so a new kind of wakeup would be shown
  // as "Ended" until it gets a branch here. The cast hands std::visit the variant that
  // StreamWakeup is built on.
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, StreamWakeup::Event>)
          return "Event " + v.event.event_id.to_string();
        else if constexpr (std::is_same_v<V, StreamWakeup::ReadFailed>)
          return "ReadFailed " + v.report.sentence() + " / " + v.report.root();
        else if constexpr (std::is_same_v<V, StreamWakeup::Cancelled>)
          return "Cancelled";
        else if constexpr (std::is_same_v<V, StreamWakeup::RecheckAgents>)
          return "RecheckAgents";
        else
          return "Ended";
      },
      static_cast<const StreamWakeup::variant&>(w));
}

// Sends a stream command and waits until the fake has written it.
void push(FakeService& fake, Json command) {
  // Counted before the command goes out, so that the wait below passes over the older log entries.
  // With two already logged, only the third ends it. A failed ASSERT here returns from push alone,
  // and the calling test goes on.
  std::size_t before = fake.events("stream_written").size();
  command["cmd"] = "stream";
  fake.command(std::move(command));
  std::size_t seen = 0;
  ASSERT_TRUE(fake.wait_for(
      [&](const Json& j) { return j["event"] == "stream_written" && ++seen > before; }));
}

class EventStream : public ::testing::Test {
 protected:
  ApiClient client_for(const FakeService& fake, const std::string& suffix = "") {
    // The client shares clock_, so its time limits pass only when a test advances that clock.
    return {http::trim_base_url(fake.url() + suffix), "tok-secret-1",
            http::Client(http::ClientOptions{.clock = clock_})};
  }

  // The client is kept in the fixture so that it outlives the returned stream. A failure throws,
  // because a gtest ASSERT cannot be used in a function that returns a value.
  TriggerStream open(FakeService& fake, std::vector<std::string> ids = {"a"}) {
    client_.emplace(client_for(fake));
    auto filters = build_stream_filters(ids);
    auto stream = run(io_, connect(*client_, filters));
    if (!stream) throw std::runtime_error(stream.error().render_plain());
    return std::move(*stream);
  }

  // The recheck lies 10 s ahead on a clock that stands still during the call, so what comes back
  // is due to the stream or the token, never to the recheck.
  StreamWakeup next(TriggerStream& stream, async::CancellationToken token = {}) {
    return run(io_, next_stream_event(stream, token, clock_, clock_.now() + 10s));
  }

  // Starts waiting for the next wakeup, its recheck 10 s on, and runs until
  // the wait is on the clock.
  void start_next(TriggerStream& stream, std::optional<StreamWakeup>& got) {
    // Worked out before the coroutine starts and copied into it, so the check below compares with
    // the very same instant. The stream and `got` are held by reference and must outlive the wait.
    const auto recheck = clock_.now() + 10s;
    asio::co_spawn(
        io_,
        [&stream, &got, recheck, this]() -> asio::awaitable<void> {
          got = co_await next_stream_event(stream, never_, clock_, recheck);
        },
        asio::detached);
    // Once the deadline is on the clock the wait is truly under way. Advancing earlier could let
    // it begin with the recheck already due, which is a different case.
    ASSERT_TRUE(run_until(io_, [&] { return clock_.next_deadline() == recheck; }));
  }

  // What each call gives but the wakeup it ties with, the token cancelled
  // or the recheck due: until two came, and enough calls after them that a
  // repeat would show.
  enum class Tie { Cancellation, Recheck };
  std::vector<std::string> tied_with(TriggerStream& stream, Tie tie) {
    async::CancellationToken cancelled;
    if (tie == Tie::Cancellation) cancelled.cancel();
    const std::string loser = tie == Tie::Cancellation ? "Cancelled" : "RecheckAgents";
    return run(io_, [&]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> out;
      int lost = 0;
      // The loop stops only when two wakeups were collected and the competing one came 40 times in
      // all. An event given twice would land in `out` as a third entry and fail the caller's
      // comparison.
      while (out.size() < 2 || lost < 40) {
        // For the recheck tie the deadline is the present moment, so it is due at every call. For
        // the cancellation tie it stays 10 s off, and the token, cancelled before the loop, is
        // what competes.
        const auto recheck = tie == Tie::Recheck ? clock_.now() : clock_.now() + 10s;
        auto w = show(co_await next_stream_event(stream, cancelled, clock_, recheck));
        if (w == loser)
          ++lost;
        else
          out.push_back(std::move(w));
        // A bound for a stream whose events never win or never come: the caller then sees a list
        // that is too short instead of a test that hangs.
        if (lost > 100000) break;
      }
      co_return out;
    }());
  }

  // Whether the client closes the connection the stream was opened on.
  bool closed_by_client(FakeService& fake, const Json& opened) {
    // The log is looked at with no wait, so that io_ keeps running between looks and the client's
    // side can make progress. The connection is matched by its number, as the fake may have served
    // others before.
    return run_until(io_, [&] {
      return fake
          .wait_for(
              [&](const Json& j) {
                return j["event"] == "closed" && j["connection"] == opened["connection"] &&
                       j["by"] == "client";
              },
              0ms)
          .has_value();
    });
  }

  asio::io_context io_;
  async::ManualClock clock_;
  // Nothing cancels this token. It is a member so that it outlives the coroutines that start_next
  // leaves waiting on it.
  async::CancellationToken never_;
  std::optional<ApiClient> client_;
};

TEST(StreamFilters, QueryForTwoAgents) {
  const std::vector<std::string> ids = {"A", "B"};
  auto filters = build_stream_filters(ids);
  // The expected query is the filters' JSON in form encoding: %5B and %5D are the square brackets,
  // %7B and %7D the braces, %22 a quote, %3A a colon and %2C a comma.
  EXPECT_EQ(stream_query(records::HarnessScope::Team, write_stream_filters(filters)),
            "?scope=team&filters=%5B%7B%22events%22%3A%5B%22agent_trigger.new%22%2C%22agent_"
            "trigger.existing%22%5D%2C%22ids%22%3A%5B%22A%22%2C%22B%22%5D%7D%5D");
  // An empty list of agents still writes an empty `ids` array, while a filter whose ids are
  // absent, as in the next check, leaves the key out. The two must not be confused.
  EXPECT_EQ(write_stream_filters(build_stream_filters({})),
            R"([{"events":["agent_trigger.new","agent_trigger.existing"],"ids":[]}])");
  EXPECT_EQ(write_stream_filter({{"x"}, std::nullopt}), R"({"events":["x"]})");
  EXPECT_EQ(write_stream_filters({}), "[]");
}

TEST(StreamFilters, FormEncoding) {
  // Letters, digits and "*-._" stay as they are, a space becomes a plus, and the rest is encoded
  // byte by byte with upper-case digits. The character é is two bytes in UTF-8 and so becomes
  // %C3%A9.
  EXPECT_EQ(form_encode("aZ09*-._ ~/+%\xC3\xA9"), "aZ09*-._+%7E%2F%2B%25%C3%A9");
}

TEST_F(EventStream, ScopeAndRequestHeaders) {
  struct Case {
    Json teams;
    const char* scope;
  };
  for (const auto& c : {Case{Json::array({U1}), "team"}, Case{Json::array(), "user"}}) {
    auto fake = start_fake(Json::array({harness_rule(c.teams), stream_rule()}));
    // Trailing slashes in the configured address make no double slash.
    client_.emplace(client_for(fake, "///"));
    auto filters = build_stream_filters(std::vector<std::string>{"b1"});
    auto stream = run(io_, connect(*client_, filters));
    ASSERT_TRUE(stream) << stream.error().render_plain();
    ASSERT_TRUE(fake.wait_for_request(2));
    auto requests = fake.requests();
    // The owner lookup comes first because its answer decides the scope in the second address. The
    // target is compared whole, so a doubled slash from the suffix would show here.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["target"], "/harnesses/me");
    EXPECT_EQ(requests[1]["target"], "/webhook/events/stream?scope=" + std::string(c.scope) +
                                         "&filters=" + form_encode(write_stream_filters(filters)));
    for (const auto& r : requests) {
      // The fake logs each header as a pair of name and value, so the search is for the whole pair
      // and both requests must carry the token.
      Json want = Json::array({"x-tessil-harness-token", "tok-secret-1"});
      EXPECT_NE(std::find(r["headers"].begin(), r["headers"].end(), want), r["headers"].end());
    }
    std::map<std::string, std::string> headers;
    for (const auto& h : requests[1]["headers"]) headers[h[0]] = h[1];
    EXPECT_EQ(headers["accept"], "text/event-stream");
    EXPECT_FALSE(headers.contains("last-event-id"));
    EXPECT_FALSE(headers.contains("cache-control"));
  }
}

TEST_F(EventStream, ListAgentsSortsAndDropsRepeats) {
  const std::string upper = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  auto agent = [](const std::string& id) {
    return Json{{"bot_id", id}, {"name", "n"}, {"handle", "h"}};
  };
  auto fake = start_fake(Json::array(
      {Json{{"path", "/harnesses/me/agents"},
            {"times", 1},
            {"body", Json::array({agent(U2), agent(U1), agent(upper), agent(U1)}).dump()}},
       Json{{"path", "/harnesses/me/agents"}, {"body", "[]"}}}));
  auto c = client_for(fake);
  auto ids = run(io_, list_agents(c));
  ASSERT_TRUE(ids) << ids.error().render_plain();
  // Four entries come back as two. Ids are compared as UUIDs and not as text, so the upper-case
  // spelling counts as a repeat, and the result is sorted although U2 was sent first.
  EXPECT_EQ(*ids, (std::vector<std::string>{U1, U2}));
  // The first rule was used up by the call above, so this one gets the empty list, which is a
  // valid answer and not an error.
  auto none = run(io_, list_agents(c));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(EventStream, LookupFailures) {
  const std::string action = "list this harness's agents";
  const std::string refused =
      "the service refused this harness's credentials ({}) while trying to list this harness's "
      "agents; the harness was likely removed - press p to pair again";
  auto refused_with = [&](const char* status) {
    std::string s = refused;
    s.replace(s.find("{}"), 2, status);
    return s;
  };
  std::string e_acute = "\xC3\xA9", long_body = "x";
  // The single "x" in front shifts the two-byte characters to odd offsets, so a cut after an even
  // number of bytes would split one. The excerpt has to be counted in characters.
  for (int i = 0; i < 40000; ++i) long_body += e_acute;
  // Its first characters, cut with "…".
  std::string cut_body = "x";
  // Starts at 1 because the "x" already counts as the first of the kExcerptChars characters.
  for (std::size_t i = 1; i < http::Response::kExcerptChars; ++i) cut_body += e_acute;
  cut_body += "…";
  struct Case {
    Json rule;
    std::string sentence;
    std::string root;  // empty: no cause
  };
  // 401 and 403 lead to the advice to pair again and leave the body out; other refusals quote it,
  // with nothing after the colon if it breaks off. A success that cannot be read has a cause
  // instead. The `fill` body of 8388609 bytes is one more than the 8 MiB allowed.
  const Case cases[] = {
      {{{"status", 401}, {"body", "gone"}}, refused_with("401 Unauthorized"), ""},
      {{{"status", 403}}, refused_with("403 Forbidden"), ""},
      {{{"status", 429}, {"body", "slow down"}},
       "the service answered 429 Too Many Requests to " + action + ": slow down",
       ""},
      {{{"status", 503}, {"body", "later"}},
       "the service answered 503 Service Unavailable to " + action + ": later",
       ""},
      {{{"status", 500}, {"chunks", {"abcdef"}}, {"cut", true}},
       "the service answered 500 Internal Server Error to " + action + ": ",
       ""},
      {{{"status", 499}, {"body", long_body}},
       "the service answered 499 <unknown status code> to " + action + ": " + cut_body,
       ""},
      {{{"body", R"([{"bot_id":7}])"}}, "could not read the service's answer to " + action, "*"},
      {{{"fill", (8 << 20) + 1}},
       "could not read the service's answer to " + action,
       "the answer is larger than 8 MiB"},
  };
  for (const auto& c : cases) {
    Json rule = c.rule;
    rule["path"] = "/harnesses/me/agents";
    auto fake = start_fake(Json::array({rule}));
    auto client = client_for(fake);
    auto ids = run(io_, list_agents(client));
    ASSERT_FALSE(ids) << rule.dump();
    EXPECT_EQ(ids.error().sentence(), c.sentence) << rule.dump().substr(0, 200);
    // No root asks for a report without a cause, "*" for a cause whose text is not compared, and
    // anything else for exactly that text.
    if (c.root.empty())
      EXPECT_EQ(ids.error().chain().size(), 1u);
    else if (c.root != "*")
      EXPECT_EQ(ids.error().root(), c.root);
    else
      EXPECT_GT(ids.error().chain().size(), 1u);
    ASSERT_TRUE(fake.wait_for_request(1));
    EXPECT_FALSE(fake.wait_for_request(2, 0ms)) << "a lookup is never repeated";
  }
}

TEST_F(EventStream, ALookupOrStreamHeadThatNeverComesFailsAtThirtySeconds) {
  struct Case {
    Json rules;
    bool stream;
    std::string sentence;
  };
  const Case cases[] = {
      {Json::array({Json{{"path", "/harnesses/me/agents"}, {"action", "hang"}}}), false,
       "could not reach the service to list this harness's agents"},
      {Json::array({harness_rule(), Json{{"path", "/webhook/events/stream"}, {"action", "hang"}}}),
       true, "could not reach the service to open the event stream"},
  };
  for (const auto& c : cases) {
    auto fake = start_fake(c.rules);
    auto client = client_for(fake);
    // Empty until the coroutine ends, which tells "still waiting" apart from "ended well" and
    // "failed".
    std::optional<Status> done;
    std::vector<StreamFilter> filters = build_stream_filters({});
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          if (c.stream) {
            auto s = co_await connect(client, filters);
            done = s ? Status() : std::unexpected(s.error());
          } else {
            auto ids = co_await list_agents(client);
            done = ids ? Status() : std::unexpected(ids.error());
          }
        },
        asio::detached);
    const auto started = clock_.now();
    const int seq = c.stream ? 2 : 1;
    // Both must hold before the clock moves: the fake has the hanging request, and the client has
    // its limit on the clock. For the stream this is the second request, after an owner lookup
    // that was answered. The clock has not moved since the start, so the limit is exactly 30 s
    // from here.
    ASSERT_TRUE(run_until(io_, [&] {
      return fake.wait_for_request(seq, 0ms) && clock_.next_deadline() == started + 30s;
    }));
    // Checks both sides of the limit: nothing at 29.999 s, and the failure once the last
    // millisecond has passed.
    clock_.advance(30s - 1ms);
    io_.poll();
    EXPECT_FALSE(done);
    clock_.advance(1ms);
    ASSERT_TRUE(run_until(io_, [&] { return done.has_value(); }));
    ASSERT_FALSE(*done);
    EXPECT_EQ(done->error().sentence(), c.sentence);
    EXPECT_NE(done->error().root().find("within 30 s"), std::string::npos) << done->error().root();
  }
}

TEST_F(EventStream, WithSendContextPassesAnswersThrough) {
  auto fake = start_fake(Json::array({Json{{"status", 418}}}));
  http::Client client({.clock = async::real_clock()});
  // A 418 is still an answer, so it passes through with its status and is left for the caller to
  // judge. Only a failed send, as below, gets the context as its sentence, with the client's own
  // text as the root.
  auto answer = with_send_context(run(io_, client.send(http::Request::get(fake.url("/x")))), "ctx");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status(), 418);
  auto failed = with_send_context(
      std::unexpected(http::Error(http::Error::Kind::Connect, "no route")), "could not reach");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().sentence(), "could not reach");
  EXPECT_EQ(failed.error().root(), "no route");
}

TEST_F(EventStream, ARefusedStreamLogsOneErrorInItsSpan) {
  struct Case {
    Json rules;
    std::size_t requests;
    std::string sentence;
  };
  // A 401 to the owner lookup ends connect before the stream is asked for, so only one request is
  // made, and it brings the advice to pair again. A 401 to the stream itself quotes the body
  // instead.
  const Case cases[] = {
      {Json::array({Json{{"path", "/harnesses/me"}, {"status", 401}}}), 1,
       "the service refused this harness's credentials (401 Unauthorized) while trying to read "
       "this harness's owner; the harness was likely removed - press p to pair again"},
      {Json::array(
           {harness_rule(),
            Json{{"path", "/webhook/events/stream"}, {"status", 401}, {"body", "bad token"}}}),
       2, "the service answered 401 Unauthorized to open the event stream: bad token"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so the count of errors below does not include those of the case
    // before.
    test_support::ScopedCapture capture;
    auto fake = start_fake(c.rules);
    auto client = client_for(fake);
    auto filters = build_stream_filters({});
    auto stream = run(io_, connect(client, filters));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().sentence(), c.sentence);
    ASSERT_TRUE(fake.wait_for_request(static_cast<int>(c.requests)));
    EXPECT_FALSE(fake.wait_for_request(static_cast<int>(c.requests) + 1, 0ms));
    auto errors = capture.sink().records();
    // Records of other levels are dropped first; what remains must be a single error, so a failure
    // is not logged both where it arises and again further out.
    std::erase_if(errors, [](const log::Record& r) { return r.level != log::Level::Error; });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].target, kStreamLogTarget);
    // The record has no message of its own. The text is in its `error` field and must be the same
    // as what the caller gets rendered plainly.
    EXPECT_EQ(errors[0].message, "");
    ASSERT_FALSE(errors[0].spans.empty());
    EXPECT_EQ(errors[0].spans.back().name, "connect");
    EXPECT_EQ(errors[0].field("error"), stream.error().render_plain());
  }
}

TEST_F(EventStream, AnEmptyStreamEndsAtOnce) {
  auto fake = start_fake(Json::array({harness_rule(), stream_rule({{"then", "fin"}})}));
  auto stream = open(fake);
  // The end is lasting: the second call gives "Ended" again at once instead of waiting for the
  // recheck.
  EXPECT_EQ(show(next(stream)), "Ended");
  EXPECT_EQ(show(next(stream)), "Ended");
}

TEST_F(EventStream, UndecodableEventsAreSkippedWithinOneCall) {
  test_support::ScopedCapture capture;
  // The first event is not JSON and the second has text after its object, so both are skipped. The
  // third decodes despite its unknown event name, and the fourth is sent without an id.
  auto fake = start_fake(Json::array(
      {harness_rule(),
       stream_rule({{"events",
                     {sse("not json", "a"), sse(envelope(kEventA) + " x", "b"),
                      sse(envelope(kEventA), "c", "odd-name"), sse(envelope(kEventB))}}})}));
  auto stream = open(fake);
  // One call passes over both bad events and returns the third; the caller learns of the skipped
  // ones only through the debug log.
  EXPECT_EQ(show(next(stream)), std::string("Event ") + kEventA);
  auto skipped = capture.find(log::Level::Debug, kStreamLogTarget, "undecodable SSE data; skipped");
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].field("id"), "a");
  EXPECT_EQ(skipped[1].field("id"), "b");
  EXPECT_FALSE(skipped[0].field("error").value_or("").empty());
  // The id carries over to the event that has none.
  EXPECT_EQ(show(next(stream)), std::string("Event ") + kEventB);
}

TEST_F(EventStream, EndsAndBreaks) {
  struct Case {
    const char* end;
    Json rule;
    std::string wakeup;
  };
  // Only `fin` is a proper end, with or without gzip. The other endings must show as failures, so
  // that a broken connection is not taken for a stream the service chose to close.
  const Case cases[] = {
      {"fin", Json::object(), "Ended"},
      {"cut", Json::object(), "ReadFailed could not read the event stream"},
      {"reset", Json::object(), "ReadFailed could not read the event stream"},
      {"truncate", {{"encode", "gzip"}}, "ReadFailed could not read the event stream"},
      {"fin", {{"encode", "gzip"}}, "Ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.end) + " " + c.rule.dump());
    Json rule = c.rule;
    rule["events"] = {sse(envelope(kEventA))};
    auto fake = start_fake(Json::array({harness_rule(), stream_rule(rule)}));
    auto stream = open(fake);
    EXPECT_EQ(show(next(stream)), std::string("Event ") + kEventA);
    push(fake, {{"end", c.end}});
    // Compared by its start, since the root after the slash differs with the way the stream broke.
    // The call after it must give the very same text, root included.
    auto end = show(next(stream));
    EXPECT_TRUE(end.starts_with(c.wakeup)) << end;
    EXPECT_EQ(show(next(stream)), end) << "the end stays";
  }
}

TEST_F(EventStream, ALoneEventComesWithoutWaitingForMoreBytes) {
  // Nothing follows the event and the clock stands still, so a parser or gzip decoder that held
  // bytes back until more came would leave this wait without an end.
  for (Json extra : {Json::object(), Json{{"encode", "gzip"}}}) {
    auto fake = start_fake(Json::array({harness_rule(), stream_rule(extra)}));
    auto stream = open(fake);
    push(fake, {{"events", {sse(envelope(kEventA))}}});
    EXPECT_EQ(show(next(stream)), std::string("Event ") + kEventA) << extra.dump();
  }
}

TEST_F(EventStream, HalfAnEventThenAStallGivesARecheckAndTheRestLater) {
  auto fake = start_fake(Json::array({harness_rule(), stream_rule()}));
  auto stream = open(fake);
  const std::string text = "id: 9\ndata: " + envelope(kEventA) + "\n\n";
  // Half the length falls inside the JSON, well before the blank line that completes the event, so
  // nothing can be given out yet.
  const std::string first = text.substr(0, text.size() / 2);
  push(fake, {{"raw", first}});

  std::optional<StreamWakeup> got;
  start_next(stream, got);
  clock_.advance(10s - 1ms);
  io_.poll();
  EXPECT_FALSE(got);
  clock_.advance(1ms);
  ASSERT_TRUE(run_until(io_, [&] { return got.has_value(); }));
  EXPECT_EQ(show(*got), "RecheckAgents");

  // Only the second half is sent, so the event can be whole only if the first half was kept
  // through the recheck.
  push(fake, {{"raw", text.substr(first.size())}});
  EXPECT_EQ(show(next(stream)), std::string("Event ") + kEventA);
}

// A large event's room past what the program keeps after a large block
// goes once the event is taken, as its handling may take long; a skipped
// one's goes when the stream is quiet until the recheck, keep-alives or
// not.
TEST_F(EventStream, ALargeEventsRoomGoesWhenItIsTakenOrTheStreamIsQuiet) {
  test_support::ScopedCapture capture;
  auto fake = start_fake(Json::array({harness_rule(), stream_rule()}));
  auto stream = open(fake);
  // Not waited for: the fake's write of it ends only as it is read.
  fake.command({{"cmd", "stream"}, {"events", {sse(envelope(kEventA, std::size_t{8} << 20))}}});
  EXPECT_EQ(show(next(stream)), std::string("Event ") + kEventA);
  // Checked right after the wakeup and before another call, so the room must have gone by the time
  // the event was handed over.
  EXPECT_LT(stream.held_bytes(), std::size_t{1} << 20);

  // A run of "x" is not JSON, so this event is skipped inside the call and no wakeup is there to
  // give its room back.
  fake.command({{"cmd", "stream"}, {"events", {sse(std::string(std::size_t{4} << 20, 'x'))}}});
  std::optional<StreamWakeup> got;
  start_next(stream, got);
  // A skipped event gives no wakeup, so its log line is the sign that it has been parsed and its 4
  // MiB are held.
  ASSERT_TRUE(run_until(io_, [&] {
    return !capture.find(log::Level::Debug, kStreamLogTarget, "undecodable SSE data; skipped")
                .empty();
  }));
  EXPECT_GE(stream.held_bytes(), std::size_t{4} << 20);
  // The keep-alive comes halfway to the recheck. It must neither wake the caller nor put the
  // recheck off, which is still due after 5 s and 5 s more.
  clock_.advance(5s);
  push(fake, {{"raw", ": keep-alive\n\n"}});
  io_.poll();
  EXPECT_FALSE(got);
  clock_.advance(5s);
  ASSERT_TRUE(run_until(io_, [&] { return got.has_value(); }));
  EXPECT_EQ(show(*got), "RecheckAgents");
  EXPECT_LT(stream.held_bytes(), std::size_t{1} << 20);

  // Giving the room back must leave the stream in working order, so one more event is read through
  // it.
  push(fake, {{"events", {sse(envelope(kEventB))}}});
  EXPECT_EQ(show(next(stream)), std::string("Event ") + kEventB);
}

// Within what the program keeps after a large block, a large event's room
// serves the next event and goes once a small event comes or the stream is
// quiet until the recheck.
TEST_F(EventStream, ALargeEventsRoomWithinTheKeptBoundWaitsForTheNextOrTheRecheck) {
  auto fake = start_fake(Json::array({harness_rule(), stream_rule()}));
  auto stream = open(fake);
  const std::size_t pad = std::size_t{1} << 20;
  fake.command({{"cmd", "stream"}, {"events", {sse(envelope(kEventA, pad))}}});
  EXPECT_EQ(show(next(stream)), std::string("Event ") + kEventA);
  // The room is still held after the event was taken, as it lies within the kept bound; only an
  // event past that bound loses it at once.
  EXPECT_GE(stream.held_bytes(), pad);
  EXPECT_LE(stream.held_bytes(), platform::kKeptAfterLargeBytes);

  fake.command({{"cmd", "stream"}, {"events", {sse(envelope(kEventB, pad))}}});
  EXPECT_EQ(show(next(stream)), std::string("Event ") + kEventB);
  EXPECT_GE(stream.held_bytes(), pad);

  // A small event is the first way for the room to go: after it, less than 1 MiB is held.
  push(fake, {{"events", {sse(envelope(kEventA))}}});
  EXPECT_EQ(show(next(stream)), std::string("Event ") + kEventA);
  EXPECT_LT(stream.held_bytes(), std::size_t{1} << 20);

  // The room is filled once more to try the second way, a quiet stream whose recheck comes due
  // with no event in between.
  fake.command({{"cmd", "stream"}, {"events", {sse(envelope(kEventB, pad))}}});
  EXPECT_EQ(show(next(stream)), std::string("Event ") + kEventB);
  EXPECT_GE(stream.held_bytes(), pad);
  std::optional<StreamWakeup> got;
  start_next(stream, got);
  clock_.advance(10s);
  ASSERT_TRUE(run_until(io_, [&] { return got.has_value(); }));
  EXPECT_EQ(show(*got), "RecheckAgents");
  EXPECT_LT(stream.held_bytes(), std::size_t{1} << 20);
}

// Any event that fits in the room kept after a large block keeps its
// room for the next, however its buffer grew on the way.
TEST_F(EventStream, AnEventWithinTheKeptBoundKeepsItsRoomWhateverItsSize) {
  // The size of an envelope without padding, taken off below so that the whole event has the
  // wanted size and not just its message.
  const std::size_t envelope_bytes = envelope(kEventA).size();
  // Sizes on and between powers of two, because a buffer that doubled from 1 MiB would take 8 MiB
  // for 5 MiB of data and might then be judged too large to keep. Each size includes the line
  // feed: for 2 MiB the event itself is 2097151 bytes.
  for (std::size_t data :
       {std::size_t{2} << 20, std::size_t{3} << 20, std::size_t{5} << 20, std::size_t{6} << 20,
        platform::kKeptAfterLargeBytes - 4096, platform::kKeptAfterLargeBytes - 1}) {
    SCOPED_TRACE(data);
    auto fake = start_fake(Json::array({harness_rule(), stream_rule()}));
    auto stream = open(fake);
    // The room holds the data and the line feed after it.
    const std::string event = envelope(kEventA, data - envelope_bytes - 1);
    fake.command({{"cmd", "stream"}, {"events", {sse(event)}}});
    EXPECT_EQ(show(next(stream)), std::string("Event ") + kEventA);
    EXPECT_GE(stream.held_bytes(), data);
  }
}

TEST_F(EventStream, ReadyEnvelopesTiedWithCancellationOrTheRecheckComeOnceEachInOrder) {
  for (auto tie : {Tie::Cancellation, Tie::Recheck}) {
    SCOPED_TRACE(static_cast<int>(tie));
    auto fake = start_fake(
        Json::array({harness_rule(),
                     stream_rule({{"events", {sse(envelope(kEventA)), sse(envelope(kEventB))}}})}));
    // Both events are sent as the stream opens, so they can be ready while the competing wakeup is
    // ready too. Losing such a tie may delay an event but must not drop it, repeat it or change
    // the order.
    auto stream = open(fake);
    EXPECT_EQ(tied_with(stream, tie), (std::vector<std::string>{std::string("Event ") + kEventA,
                                                                std::string("Event ") + kEventB}));
  }
}

// Pieces of the body that complete no event, or end one and start the
// next, each tied with cancellation or the recheck: every byte is parsed
// once, whichever branch wins.
TEST_F(EventStream, EventsInManyPiecesTiedWithCancellationOrTheRecheckComeOnceEachWhole) {
  const std::string text = "data: " + envelope(kEventA) + "\n\ndata: " + envelope(kEventB) + "\n\n";
  for (auto [extra, tie] : {std::pair{Json::object(), Tie::Cancellation},
                            std::pair{Json{{"encode", "gzip"}}, Tie::Cancellation},
                            std::pair{Json::object(), Tie::Recheck}}) {
    SCOPED_TRACE(extra.dump() + " " + std::to_string(static_cast<int>(tie)));
    auto fake = start_fake(Json::array({harness_rule(), stream_rule(extra)}));
    auto stream = open(fake);
    // Each piece is written and then given 10 ms of running, under a condition that never holds,
    // so that it is read by itself and not merged with the next one.
    for (std::size_t at = 0; at < text.size(); at += 37) {
      push(fake, {{"raw", text.substr(at, 37)}});
      // Read while nothing waits on the stream, so each piece comes alone.
      (void)run_until(
          io_, [] { return false; }, 10ms);
    }
    EXPECT_EQ(tied_with(stream, tie), (std::vector<std::string>{std::string("Event ") + kEventA,
                                                                std::string("Event ") + kEventB}));
  }
}

TEST_F(EventStream, UnreadEventsWaitInTheConnection) {
  auto fake = start_fake(Json::array({harness_rule(), stream_rule()}));
  auto stream = open(fake);
  // 64 MiB of 16 KiB events: few enough to decode quickly under the sanitizers.
  const std::size_t count = 4 << 10;
  // The padding brings the data to 16368 bytes, which leaves 16 bytes of the 16 KiB for the
  // framing of the event.
  const std::string data = envelope(kEventA, (16 << 10) - envelope(kEventA).size() - 16);
  Json command = {{"cmd", "stream"}, {"events", {sse(data)}}, {"repeat", count}};
  fake.command(command);
  fake.command({{"cmd", "stream"}, {"end", "fin"}});
  // Nobody asks for events yet, so the reader stops by itself. Only then do the connection's
  // buffers fill up and the fake's write block, which is why the two waits come in this order.
  ASSERT_TRUE(run_until(io_, [&] { return stream.paused(); }));
  ASSERT_TRUE(fake.wait_for_event("stream_blocked"));
  auto blocked = fake.events("stream_blocked");
  // Less than 16 of the 64 MiB had left the fake when it blocked, so the rest waits at the sender
  // and not in this process. The end was queued behind it and cannot have been sent.
  EXPECT_LT(blocked.back()["bytes"].get<std::size_t>(), std::size_t{16} << 20);
  EXPECT_TRUE(fake.events("stream_ended").empty());

  std::optional<std::size_t> got;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        std::size_t events = 0;
        const async::CancellationToken token;
        for (;;) {
          auto w = co_await next_stream_event(stream, token, clock_, clock_.now() + 10s);
          // The first wakeup that is no event ends the count and must be the proper end. The clock
          // is not advanced, so a recheck cannot come in between, and the total then shows that
          // pausing lost and repeated nothing.
          if (!std::holds_alternative<StreamWakeup::Event>(w)) {
            EXPECT_EQ(show(w), "Ended");
            break;
          }
          ++events;
        }
        got = events;
      },
      asio::detached);
  ASSERT_TRUE(run_until(
      io_, [&] { return got.has_value(); }, 100s));
  EXPECT_EQ(*got, count);
}

// An event past the parser's limit fails the stream after the events
// before it, and the rest of the body is not wanted: the connection goes.
TEST_F(EventStream, AnEventAboveTheLimitFailsTheStreamAndClosesItsConnection) {
  auto fake = start_fake(Json::array({harness_rule(), stream_rule()}));
  auto stream = open(fake);
  // Holds the number of the stream's connection, by which closed_by_client picks the right entry
  // from the log.
  auto opened = fake.wait_for_event("stream_opened");
  ASSERT_TRUE(opened);
  // 65 data lines of 1 MiB: one event above 64 MiB. Not waited for: the
  // fake's write of it ends only as it is read.
  fake.command({{"cmd", "stream"}, {"events", {sse(envelope(kEventA))}}});
  fake.command({{"cmd", "stream"},
                {"events", {"data: " + std::string(std::size_t{1} << 20, 'x') + "\n"}},
                {"repeat", 65}});
  // The good event was parsed before the failure and must be given out first; the failure does not
  // overtake it.
  EXPECT_EQ(show(next(stream)), std::string("Event ") + kEventA);
  const auto failed = show(next(stream));
  EXPECT_EQ(failed,
            "ReadFailed could not read the event stream / an event of the event stream is larger "
            "than 64 MiB");
  EXPECT_EQ(show(next(stream)), failed) << "the failure stays";
  EXPECT_FALSE(stream.paused());
  // The stream object is still alive here, so the close comes from the failure itself and not from
  // dropping the stream.
  EXPECT_TRUE(closed_by_client(fake, *opened));
}

TEST_F(EventStream, DroppingTheStreamClosesItsConnection) {
  auto fake = start_fake(Json::array({harness_rule(), stream_rule()}));
  // Held in an optional so that reset can destroy the stream while client_ lives on; the close
  // must follow from the end of the stream, not of the client.
  std::optional<TriggerStream> stream = open(fake);
  auto opened = fake.wait_for_event("stream_opened");
  ASSERT_TRUE(opened);
  stream.reset();
  EXPECT_TRUE(closed_by_client(fake, *opened));
}

}  // namespace
}  // namespace tessild::api::stream
