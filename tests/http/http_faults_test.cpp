// The HTTP facility against a fake service that misbehaves.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/async/clock.hpp"
#include "base/async/select.hpp"
#include "base/async/task.hpp"
#include "http/client.hpp"
#include "support/closed_port.hpp"
#include "support/real_time.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessild::http {
namespace {

using namespace test_support;
namespace asio = boost::asio;
using namespace std::chrono_literals;

class HttpFaults : public ::testing::Test {
 protected:
  // Runs the context until the fake has logged a matching line.
  bool run_until_logged(const FakeService& fake, const std::function<bool(const Json&)>& match) {
    return run_until(io_, [&] { return fake.wait_for(match, 0ms).has_value(); });
  }
  bool run_until_closed(const FakeService& fake, int connection) {
    return run_until_logged(fake, [&](const Json& j) {
      return j["event"] == "closed" && j["connection"] == connection;
    });
  }
  // A request with a time limit for the whole of it, once its head is in.
  HttpResult<Response> send_limited(const FakeService& fake, const char* path,
                                    async::Clock::duration limit) {
    auto request = Request::get(fake.url(path));
    request.time_limit = limit;
    return run(io_, client_.send(request));
  }
  // The request's task, or its body's reading, fails with the time-out
  // `text` once `left` has passed, and not before.
  template <class T>
  void expect_times_out(async::Task<HttpResult<T>>& task, async::Clock::duration left,
                        const std::string& text) {
    clock_.advance(left - 1ms);
    settle();
    EXPECT_FALSE(task.is_finished());
    clock_.advance(1ms);
    auto result = run(io_, task.join());
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().kind(), Error::Kind::TimedOut);
    EXPECT_EQ(result->error().what(), text);
  }
  // Lets everything that is ready run, without waiting for anything.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      if (io_.stopped()) io_.restart();
      io_.poll();
    }
  }

  asio::io_context io_;
  async::ManualClock clock_;
  Client client_{ClientOptions{.clock = clock_}};
};

TEST_F(HttpFaults, APooledConnectionTheServerClosedIsReplacedAndTheRequestSentOnce) {
  auto fake = start_fake(Json::array({
      Json{{"path", "/first"}, {"body", "one"}, {"close", true}},
      Json{{"path", "/second"}, {"status", 201}, {"body", "two"}},
  }));
  auto first = run(io_, client_.send(Request::get(fake.url("/first"))));
  ASSERT_TRUE(first);
  EXPECT_EQ(run(io_, first->read_all()).value_or(""), "one");
  // The answer had no "connection: close", so the client keeps the
  // connection for the next request; the server has closed it meanwhile.
  ASSERT_TRUE(run_until_closed(fake, 1));

  auto second =
      run(io_, client_.send(Request::post(fake.url("/second"), "{}", "application/json")));
  ASSERT_TRUE(second) << second.error().what();
  EXPECT_EQ(second->status(), 201);
  EXPECT_EQ(run(io_, second->read_all()).value_or(""), "two");
  ASSERT_TRUE(fake.wait_for_request(2));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["method"], "POST");
  EXPECT_EQ(requests[1]["connection"], 2);
}

TEST_F(HttpFaults, APeerThatNeverAnswersMeetsTheTimeLimitAndCancellingClosesTheConnection) {
  auto fake = start_fake(Json::array({Json{{"path", "/hang"}, {"action", "hang"}}}));
  auto limited = Request::get(fake.url("/hang"));
  limited.time_limit = 10s;
  auto task = async::spawn(io_.get_executor(), client_.send(limited));
  ASSERT_TRUE(run_until(io_, [&] { return fake.requests().size() == 1; }));

  clock_.advance(9s);
  settle();
  EXPECT_FALSE(task.is_finished());
  clock_.advance(1s);
  ASSERT_TRUE(run_until(io_, [&] { return task.is_finished(); }));
  auto result = run(io_, task.join());
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind(), Error::Kind::TimedOut);
  EXPECT_EQ(result->error().what(),
            "the request to " + fake.url("/hang") + " did not finish within 10 s");
  EXPECT_TRUE(run_until_closed(fake, 1));

  // Without a limit, dropping the waiting task gives up the request.
  auto unlimited = async::spawn(io_.get_executor(), client_.send(Request::get(fake.url("/hang"))));
  ASSERT_TRUE(run_until(io_, [&] { return fake.requests().size() == 2; }));
  int connection = fake.requests()[1]["connection"];
  unlimited.abort();
  EXPECT_TRUE(run_until_closed(fake, connection));
}

TEST_F(HttpFaults, AHeadTimeLimitEndsAtTheHeadAndLeavesTheBodyAlone) {
  auto fake = start_fake(Json::array({
      Json{{"path", "/hang"}, {"action", "hang"}},
      Json{{"path", "/stall"}, {"raw", "HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\npartial"}},
  }));
  struct Limit {
    async::Clock::duration length;
    const char* text;
  };
  std::size_t sent = 0;
  for (const Limit limit : {Limit{5s, "5 s"}, Limit{500ms, "500 ms"}}) {
    auto hang = Request::get(fake.url("/hang"));
    hang.head_time_limit = limit.length;
    auto task = async::spawn(io_.get_executor(), client_.send(hang));
    ++sent;
    ASSERT_TRUE(run_until(io_, [&] { return fake.requests().size() == sent; }));
    clock_.advance(limit.length);
    auto result = run(io_, task.join());
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().what(),
              "the request to " + fake.url("/hang") + " got no answer within " + limit.text);
  }

  auto stall = Request::get(fake.url("/stall"));
  stall.head_time_limit = 5s;
  auto response = run(io_, client_.send(stall));
  ASSERT_TRUE(response);
  auto body = async::spawn(io_.get_executor(), response->read_all());
  clock_.advance(1h);
  settle();
  EXPECT_FALSE(body.is_finished());
}

TEST_F(HttpFaults, AWholeRequestLimitCoversTheBody) {
  auto fake = start_fake(Json::array({
      Json{{"path", "/stall"}, {"raw", "HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\npartial"}},
  }));
  auto response = send_limited(fake, "/stall", 30s);
  ASSERT_TRUE(response) << response.error().what();
  auto body = async::spawn(io_.get_executor(), response->read_all());
  expect_times_out(body, 30s,
                   "the request to " + fake.url("/stall") + " did not finish within 30 s");
  EXPECT_TRUE(run_until_closed(fake, 1));
}

// A head limit gives way to the whole-request limit once the head is in,
// and a limit whose part of the request is over leaves nothing on the
// clock, even while the answer is kept.
TEST_F(HttpFaults, ALimitHoldsForItsOwnPartOfTheRequestAndNoLonger) {
  auto fake = start_fake(Json::array({
      Json{{"path", "/stall"}, {"raw", "HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\npartial"}},
      Json{{"path", "/whole"}, {"body", "done"}},
  }));
  struct Case {
    const char* path;
    std::optional<async::Clock::duration> head, whole;
    // Whether the body is read to its end, or fails at the whole limit.
    bool completes;
  };
  const Case cases[] = {
      {"/stall", 5s, std::nullopt, false},
      {"/stall", 5s, 30s, false},
      {"/whole", std::nullopt, 30s, true},
      {"/whole", 5s, 30s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + std::string(c.whole ? " with a whole limit" : "") +
                 (c.head ? " with a head limit" : ""));
    auto request = Request::get(fake.url(c.path));
    request.head_time_limit = c.head;
    request.time_limit = c.whole;
    const auto started = clock_.now();
    auto response = run(io_, client_.send(request));
    ASSERT_TRUE(response) << response.error().what();
    if (c.completes) {
      EXPECT_EQ(run(io_, response->read_all()).value_or(""), "done");
      EXPECT_EQ(clock_.next_deadline(), std::nullopt);
      continue;
    }
    // The head's limit is over: only the whole limit may be left.
    EXPECT_EQ(clock_.next_deadline(), std::nullopt);
    auto body = async::spawn(io_.get_executor(), response->read_all());
    settle();
    if (!c.whole) {
      EXPECT_EQ(clock_.next_deadline(), std::nullopt);
      clock_.advance(1h);
      settle();
      EXPECT_FALSE(body.is_finished());
      // Ended before the answer it reads goes.
      body.abort();
      (void)run(io_, body.join());
      continue;
    }
    EXPECT_EQ(clock_.next_deadline(), started + *c.whole);
    expect_times_out(body, *c.whole - (clock_.now() - started),
                     "the request to " + fake.url(c.path) + " did not finish within 30 s");
  }
}

// The response keeps its limit's alarm across moves: moved into a new one
// or onto one whose own request it ends, whose limit goes with it.
TEST_F(HttpFaults, AMovedResponseKeepsItsLimitAndNoOther) {
  const std::string stall_rule = "HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\npartial";
  auto fake = start_fake(Json::array({
      Json{{"path", "/stall"}, {"raw", stall_rule}},
      Json{{"path", "/other"}, {"raw", stall_rule}},
  }));
  for (const bool assigned : {false, true}) {
    SCOPED_TRACE(assigned ? "move assignment" : "move construction");
    std::optional<Response> target;
    if (assigned) {
      auto other = send_limited(fake, "/other", 10s);
      ASSERT_TRUE(other) << other.error().what();
      target.emplace(std::move(*other));
    }

    const auto started = clock_.now();
    auto response = send_limited(fake, "/stall", 30s);
    ASSERT_TRUE(response) << response.error().what();
    if (assigned)
      *target = std::move(*response);
    else
      target.emplace(std::move(*response));
    settle();
    EXPECT_EQ(clock_.next_deadline(), started + 30s);
    auto body = async::spawn(io_.get_executor(), target->read_all());
    expect_times_out(body, 30s,
                     "the request to " + fake.url("/stall") + " did not finish within 30 s");
  }
}

// The limit holds for the whole of a request that follows redirects: a
// hop that takes all of it leaves the next one none.
TEST_F(HttpFaults, ALimitSpansEveryHopOfARedirectedRequest) {
  auto fake = start_fake(Json::array({
      Json{{"path", "/moved"},
           {"raw", "HTTP/1.1 302 Found\r\nlocation: /hang\r\ncontent-length: 100\r\n\r\npart"}},
      Json{{"path", "/hang"}, {"action", "hang"}},
  }));
  auto request = Request::get(fake.url("/moved"));
  request.time_limit = 30s;
  request.redirects = RedirectPolicy{10};
  auto task = async::spawn(io_.get_executor(), client_.send(request));
  ASSERT_TRUE(run_until(io_, [&] { return fake.requests().size() == 1; }));
  expect_times_out(task, 30s,
                   "the request to " + fake.url("/hang") + " did not finish within 30 s");
}

// A chunk branch that loses its selects while the limit runs leaves the
// limit in force for the next one.
TEST_F(HttpFaults, AChunkBranchThatLosesKeepsTheLimitForTheNextWait) {
  auto fake = start_fake(Json::array({
      Json{{"path", "/stall"}, {"raw", "HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\npartial"}},
  }));
  auto response = send_limited(fake, "/stall", 30s);
  ASSERT_TRUE(response) << response.error().what();
  std::string body;
  int ticks = 0;
  // Named: the coroutine refers to the lambda's captures.
  auto read = [&]() -> asio::awaitable<std::string> {
    for (;;) {
      auto chunk_or = response->chunk_branch();
      auto tick = clock_.sleep_for(1s);
      auto r = co_await async::select_biased(std::move(chunk_or), std::move(tick));
      if (r.index() == 1) {
        ++ticks;
        continue;
      }
      auto chunk = std::get<0>(std::move(r));
      if (!chunk) co_return chunk.error().what();
      if (!*chunk) co_return "the end";
      body += **chunk;
    }
  };
  auto reading = async::spawn(io_.get_executor(), read());
  ASSERT_TRUE(run_until(io_, [&] { return body == "partial"; }));
  for (int i = 1; i < 30; ++i) {
    clock_.advance(1s);
    settle();
    ASSERT_EQ(ticks, i);
    ASSERT_FALSE(reading.is_finished());
  }
  clock_.advance(1s);
  auto result = run(io_, reading.join());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "the request to " + fake.url("/stall") + " did not finish within 30 s");
}

TEST_F(HttpFaults, TheClientsDefaultLimitHoldsForARequestThatSetsNone) {
  auto fake = start_fake(Json::array({Json{{"path", "/hang"}, {"action", "hang"}}}));
  Client client{ClientOptions{.clock = clock_, .default_time_limit = 30s}};
  struct Case {
    std::optional<async::Clock::duration> own;
    async::Clock::duration expected;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, 30s, "30 s"}, {10s, 10s, "10 s"}, {1500ms, 1500ms, "1500 ms"}};
  std::size_t sent = 0;
  for (const auto& c : cases) {
    auto request = Request::get(fake.url("/hang"));
    request.time_limit = c.own;
    auto task = async::spawn(io_.get_executor(), client.send(request));
    ++sent;
    ASSERT_TRUE(run_until(io_, [&] { return fake.requests().size() == sent; }));
    clock_.advance(c.expected - 1ms);
    settle();
    EXPECT_FALSE(task.is_finished()) << c.text;
    clock_.advance(1ms);
    ASSERT_TRUE(run_until(io_, [&] { return task.is_finished(); }));
    auto result = run(io_, task.join());
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().what(),
              "the request to " + fake.url("/hang") + " did not finish within " + c.text);
  }
}

TEST_F(HttpFaults, BrokenBodiesAreErrorsNeverShortBodies) {
  struct Case {
    const char* path;
    Json rule;
    std::optional<Error::Kind> error;  // nothing: the body reads whole
    std::string body;
  };
  std::string long_text(5000, 'z');
  Case cases[] = {
      {"/cut", {{"chunks", {"hello ", "world"}}, {"cut", true}}, Error::Kind::Transfer, ""},
      {"/short", {{"content_length", 100}, {"body", "short"}}, Error::Kind::Transfer, ""},
      {"/corrupt",
       {{"headers", {{"content-encoding", "gzip"}}}, {"body", "not gzip data at all"}},
       Error::Kind::Decode,
       ""},
      {"/truncated",
       {{"encode", "gzip"}, {"body", long_text}, {"content_length", 20}},
       Error::Kind::Decode,
       ""},
      {"/unknown",
       {{"headers", {{"content-encoding", "br"}}}, {"body", "x"}},
       Error::Kind::Decode,
       ""},
      {"/chunks", {{"chunks", {"hello ", "world"}}}, std::nullopt, "hello world"},
      {"/gzip", {{"encode", "gzip"}, {"body", long_text}}, std::nullopt, long_text},
      {"/deflate", {{"encode", "deflate"}, {"body", "squeezed"}}, std::nullopt, "squeezed"},
  };
  Json rules = Json::array();
  for (const auto& c : cases) {
    Json rule = c.rule;
    rule["path"] = c.path;
    rules.push_back(rule);
  }
  auto fake = start_fake(rules);
  for (const auto& c : cases) {
    auto response = run(io_, client_.send(Request::get(fake.url(c.path))));
    ASSERT_TRUE(response) << c.path << ": " << response.error().what();
    auto body = run(io_, response->read_all());
    if (!c.error) {
      EXPECT_TRUE(body && *body == c.body) << c.path;
      continue;
    }
    ASSERT_FALSE(body) << c.path << " gave a body of " << body->size() << " bytes";
    EXPECT_EQ(body.error().kind(), *c.error) << c.path << ": " << body.error().what();
    EXPECT_NE(body.error().what().find(fake.url(c.path)), std::string::npos) << body.error().what();
    // The error stays; no short body turns up later.
    EXPECT_FALSE(run(io_, response->next_chunk())) << c.path;
  }
}

// The socket of this process that is connected to the port.
int socket_to(std::uint16_t port) {
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
      return fd;
  }
  return -1;
}

TEST_F(HttpFaults, EveryConnectionHasTcpKeepAlive) {
  auto fake = start_fake(Json::array({Json{{"action", "hang"}}}));
  auto task = async::spawn(io_.get_executor(), client_.send(Request::get(fake.url("/events"))));
  ASSERT_TRUE(run_until(io_, [&] { return fake.requests().size() == 1; }));
  int fd = socket_to(fake.port());
  ASSERT_GE(fd, 0);
  int on = 0, idle = 0, interval = 0;
  socklen_t n = sizeof(int);
  ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &n);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &n);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &n);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(idle, 60);
  EXPECT_EQ(interval, 15);
}

// A name lookup held up until it is let go: the resolver looks a one-label
// name up in the file HOSTALIASES names first, here a pipe whose writer
// keeps it open and writes nothing. Let go when asked, or else a bound
// after the lookup reached the pipe, so that a context stuck behind the
// lookup still ends; `forced` tells the two apart.
class HeldLookup {
 public:
  static constexpr auto kBound = std::chrono::seconds(10);

  HeldLookup() : pipe_(dir_ / "aliases"), env_("HOSTALIASES", pipe_.string()) {
    if (::mkfifo(pipe_.c_str(), 0600) != 0) return;
    writer_ = std::thread([this] {
      // Returns once the lookup opens the pipe to read it.
      int fd = ::open(pipe_.c_str(), O_WRONLY | O_CLOEXEC);
      std::unique_lock lock(mutex_);
      held_ = fd >= 0 && !let_go_;
      changed_.notify_all();
      if (held_) forced_ = !changed_.wait_for(lock, kBound, [this] { return let_go_; });
      ::unlink(pipe_.c_str());
      if (fd >= 0) ::close(fd);
    });
  }
  ~HeldLookup() { let_go(); }

  bool held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  bool forced() {
    std::lock_guard lock(mutex_);
    return forced_;
  }
  void let_go() {
    {
      std::lock_guard lock(mutex_);
      let_go_ = true;
      changed_.notify_all();
    }
    if (!writer_.joinable()) return;
    // A lookup that never came leaves the writer waiting for a reader.
    int unblock = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (unblock >= 0) ::close(unblock);
  }

 private:
  TempDir dir_;
  std::filesystem::path pipe_;
  ScopedEnv env_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, let_go_ = false, forced_ = false;
  std::thread writer_;
};

// The program's context has one thread: a request that ends while its
// name is still being looked up, given up by its own time limit or ended
// by the connection limit, must not wait there for the lookup to end.
TEST_F(HttpFaults, ARequestEndedDuringItsNameLookupHoldsNothingElseUp) {
  struct Case {
    const char* name;
    ClientOptions options;
    std::optional<async::Clock::duration> time_limit;
  };
  const Case cases[] = {
      {"its time limit", {.clock = clock_}, 10s},
      {"the connection limit", {.clock = clock_, .connect_timeout = 50ms}, std::nullopt},
  };
  for (const auto& c : cases) {
    Client client(c.options);
    HeldLookup lookup;
    auto slow = Request::get("http://held-name:" + std::to_string(closed_port()) + "/");
    slow.time_limit = c.time_limit;
    auto task = async::spawn(io_.get_executor(), client.send(slow));
    if (!run_until(
            io_, [&] { return lookup.held(); }, 5s))
      GTEST_SKIP() << "this machine's name lookups do not read HOSTALIASES";
    if (c.time_limit) clock_.advance(*c.time_limit);
    auto result = run(io_, task.join());
    ASSERT_TRUE(result && !*result) << c.name;
    EXPECT_EQ(result->error().kind(), Error::Kind::TimedOut) << c.name;

    // The next request goes through the same pool after the ended one.
    auto refused = run(
        io_, client.send(Request::get("http://127.0.0.1:" + std::to_string(closed_port()) + "/")));
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().kind(), Error::Kind::Connect) << c.name;
    EXPECT_FALSE(lookup.forced()) << c.name << ": the context waited for the lookup";
  }
}

}  // namespace
}  // namespace tessild::http
