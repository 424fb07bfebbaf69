/*
 * Plays the agent's part against a real client end and serve(), with two in-memory queues in place
 * of the process pipes. connect() spawns the driver on the test's own executor; what the client
 * writes comes out of Peer::written, and what say() sends is read as the agent's output. Requests
 * are mostly spawned as tasks, because a body that awaited one directly could not answer it. A
 * body therefore spawns the request, reads the written line, replies and only then joins.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/acp/connection.hpp"
#include "agent/acp/message.hpp"
#include "agent/acp_test_support.hpp"
#include "base/async/queue.hpp"
#include "base/async/task.hpp"

namespace tessild::agent::acp {
namespace {

namespace asio = boost::asio;
using Item = std::expected<std::string, IoError>;
using Answer = std::expected<json::Value, Error>;

// With fail_ set, put() reports a broken pipe and queues nothing. Otherwise a write counts as done
// once the line is handed to the queue, whatever send() returns.
class QueueOutgoing final : public OutgoingLines {
 public:
  QueueOutgoing(async::Sender<std::string> tx, bool fail) : tx_(std::move(tx)), fail_(fail) {}
  asio::awaitable<std::expected<void, IoError>> put(std::string line) override {
    if (fail_)
      co_return std::unexpected(
          IoError{std::make_error_code(std::errc::broken_pipe), "Broken pipe"});
    (void)tx_.send(std::move(line));
    co_return std::expected<void, IoError>{};
  }

 private:
  async::Sender<std::string> tx_;
  bool fail_;
};

class QueueIncoming final : public IncomingLines {
 public:
  explicit QueueIncoming(async::Receiver<Item> rx) : rx_(std::move(rx)) {}
  // Two layers of result: no item at all is the end of input, while an item holding an IoError is
  // one failed read, after which more lines may follow.
  asio::awaitable<std::optional<Item>> next() override { co_return co_await rx_.receive(); }

 private:
  async::Receiver<Item> rx_;
};

// The agent's side of an in-memory connection.
struct Peer {
  async::Receiver<std::string> written;
  // Optional so that end() can destroy the sender and thereby close the queue; say() dereferences
  // it and so must not be called after end().
  std::optional<async::Sender<Item>> lines;

  void say(std::string line) { (void)lines->send(Item(std::move(line))); }
  void end() { lines.reset(); }
  // A closed queue gives the text "<end>", so a comparison with an expected line fails readably
  // instead of reading an empty optional.
  asio::awaitable<std::string> next_written() {
    co_return (co_await written.receive()).value_or("<end>");
  }
};

struct Connected {
  ClientEnd client;
  async::Task<std::expected<void, Error>> driver;
  Peer peer;
};

// The returned client is the only client end, which is what lets a test stop the driver by
// dropping it. With failing_writes every line the client writes is refused with a broken pipe.
asio::awaitable<Connected> connect(bool failing_writes = false) {
  auto [client, transport] = make_connection();
  auto [out_tx, out_rx] = async::make_queue<std::string>();
  auto [in_tx, in_rx] = async::make_queue<Item>();
  auto driver =
      async::spawn(co_await asio::this_coro::executor,
                   serve(std::move(transport),
                         std::make_unique<QueueOutgoing>(std::move(out_tx), failing_writes),
                         std::make_unique<QueueIncoming>(std::move(in_rx))));
  co_return Connected{std::move(client), std::move(driver),
                      Peer{std::move(out_rx), std::move(in_tx)}};
}

// Takes the client by value so that the coroutine frame holds its own: the one in send() is gone
// once send() has returned, while this request is still waiting.
asio::awaitable<Answer> ask(ClientEnd client, std::string method) {
  co_return co_await client.request(std::move(method), json::Value::object());
}

asio::awaitable<std::expected<NewSessionResponse, Error>> new_session(ClientEnd client) {
  NewSessionRequest request{"/w"};
  co_return co_await client.new_session(std::move(request));
}

// Returns the task without waiting for the answer. The request need not be written yet at that
// point, so tests await next_written() before they reply or send the next one.
asio::awaitable<async::Task<Answer>> send(ClientEnd client, std::string method) {
  co_return async::spawn(co_await asio::this_coro::executor, ask(client, std::move(method)));
}

TEST(AcpConnection, AnswersFindTheirRequestsInAnyOrder) {
  asio::io_context io;
  testing::run_body(io, []() -> asio::awaitable<void> {
    auto c = co_await connect();
    auto first = co_await send(c.client, "a");
    EXPECT_EQ(co_await c.peer.next_written(),
              R"({"jsonrpc":"2.0","id":0,"method":"a","params":{}})");
    auto second = co_await send(c.client, "b");
    EXPECT_EQ(co_await c.peer.next_written(),
              R"({"jsonrpc":"2.0","id":1,"method":"b","params":{}})");
    // Answered in reverse: id 1 gets its result first, then id 0 its error. Matching by arrival
    // would give "for b" to the request for "a".
    c.peer.say(R"({"jsonrpc":"2.0","id":1,"result":"for b"})");
    c.peer.say(R"({"jsonrpc":"2.0","id":0,"error":{"code":-32000,"message":"no a"}})");
    auto b = co_await second.join();
    auto a = co_await first.join();
    // The first dereference opens the result of join(), the second the Answer inside it.
    EXPECT_EQ(**b, json::Value("for b"));
    EXPECT_EQ(a->error(), (Error{-32000, "no a", {}}));
  }());
}

TEST(AcpConnection, SkipsNoiseIgnoresNotificationsAndRefusesTheAgentsRequests) {
  asio::io_context io;
  testing::run_body(io, []() -> asio::awaitable<void> {
    auto c = co_await connect();
    auto pending = co_await send(c.client, "initialize");
    (void)co_await c.peer.next_written();
    c.peer.say("");
    c.peer.say("not json at all");
    (void)c.peer.lines->send(Item(
        std::unexpected(IoError{std::make_error_code(std::errc::illegal_byte_sequence), "bad"})));
    c.peer.say(R"({"jsonrpc":"2.0","method":"session/update","params":{}})");
    c.peer.say(R"({"jsonrpc":"2.0","id":"r1","method":"fs/read_text_file","params":{}})");
    // No request has id 99, so this answer must neither complete the pending request, which has id
    // 0, nor stop the driver.
    c.peer.say(R"({"jsonrpc":"2.0","id":99,"result":{}})");
    // next_written() takes the oldest unread line, so finding the refusal here also shows that the
    // blank line, the bad text, the read error and the notification before it drew no reply. The
    // agent's string id "r1" comes back as a string.
    EXPECT_EQ(
        co_await c.peer.next_written(),
        R"({"jsonrpc":"2.0","id":"r1","error":{"code":-32601,"message":"Method not found"}})");
    c.peer.say(R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":1}})");
    auto answer = co_await pending.join();
    EXPECT_TRUE(*answer);
    EXPECT_FALSE(c.driver.is_finished());
  }());
}

TEST(AcpConnection, EndOfInputFailsWaitingRequestsAndEndsTheDriver) {
  asio::io_context io;
  testing::run_body(io, []() -> asio::awaitable<void> {
    auto c = co_await connect();
    auto pending = co_await send(c.client, "initialize");
    (void)co_await c.peer.next_written();
    // Closes the input while id 0 is still waiting. No answer can come any more, so the request
    // has to fail with kConnectionClosed rather than wait forever.
    c.peer.end();
    auto answer = co_await pending.join();
    CO_ASSERT_FALSE(*answer);
    EXPECT_EQ(*answer->error().data_text(), kConnectionClosed);
    EXPECT_TRUE(co_await c.driver.join());
    // Later requests fail at once.
    auto late = co_await c.client.request("session/new", std::nullopt);
    EXPECT_FALSE(late);
  }());
}

TEST(AcpConnection, DriverEndsWhenEveryClientEndIsGone) {
  asio::io_context io;
  testing::run_body(io, []() -> asio::awaitable<void> {
    auto c = co_await connect();
    { auto gone = std::move(c.client); }
    // The peer's sender is still open here, so the driver's end comes from the lost client alone.
    // The outer result tells that the task finished, the inner one is what serve() returned.
    auto ended = co_await c.driver.join();
    CO_ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
  }());
}

TEST(AcpConnection, FailedWriteFailsItsRequestWithTheWriteError) {
  asio::io_context io;
  testing::run_body(io, []() -> asio::awaitable<void> {
    auto c = co_await connect(/*failing_writes=*/true);
    // Awaited directly, since the failed write alone completes it and no peer has to reply. The
    // expected text is the error's message and its data text joined by ": ".
    auto answer = co_await c.client.request("initialize", std::nullopt);
    CO_ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().what(), "Internal error: Broken pipe");
  }());
}

TEST(AcpConnection, ReleasingTheDriverFailsWaitingRequests) {
  asio::io_context io;
  testing::run_body(io, []() -> asio::awaitable<void> {
    auto c = co_await connect();
    auto pending = co_await send(c.client, "initialize");
    (void)co_await c.peer.next_written();
    c.driver.abort();
    // Waits until the aborted task has really ended before the request is joined. With the driver
    // gone nobody is left to answer, so its release must fail the request.
    co_await c.driver.ready();
    auto answer = co_await pending.join();
    CO_ASSERT_FALSE(*answer);
    EXPECT_EQ(*answer->error().data_text(), kConnectionClosed);
  }());
}

TEST(AcpConnection, UnreadableAnswerIsAnError) {
  asio::io_context io;
  testing::run_body(io, []() -> asio::awaitable<void> {
    auto c = co_await connect();
    auto pending = async::spawn(co_await asio::this_coro::executor, new_session(c.client));
    EXPECT_EQ(
        co_await c.peer.next_written(),
        R"({"jsonrpc":"2.0","id":0,"method":"session/new","params":{"cwd":"/w","mcpServers":[]}})");
    // A well-formed JSON-RPC answer to the right id, but without the sessionId a new session
    // needs. The failure thus arises when the result is read, not in the transport, and reaches
    // the caller as an internal error.
    c.peer.say(R"({"jsonrpc":"2.0","id":0,"result":{"configOptions":[]}})");
    auto answer = co_await pending.join();
    CO_ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().code, Error::kInternalError);
  }());
}

}  // namespace
}  // namespace tessild::agent::acp
