#include "runtime/websocket.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/async/clock.hpp"
#include "base/async/task.hpp"
#include "base/async_support.hpp"
#include "base/log.hpp"
#include "runtime/gateway.hpp"
#include "runtime/keepalive.hpp"

namespace tessild::runtime {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using async::testing::yield;
using namespace std::chrono_literals;
using testing::Frame;
using testing::Gateway;
using testing::GatewayOptions;
using testing::OnPing;

const std::string PROBE = R"({"type":"modelProbeRequest"})";

FromRuntimeMessage notification(std::string method, json::Value params = json::Value::object()) {
  return Acp{agent::acp::Notification{std::move(method), std::move(params)}};
}

std::string written(const FromRuntimeMessage& m) {
  return *write_from_runtime_message(m);
}

bool is_probe(const std::optional<ToRuntimeMessage>& m) {
  return m && std::holds_alternative<ModelProbeRequest>(*m);
}

// The transport on a manual clock that only the test moves. The context
// runs in real time, so a step waits for what it caused to be seen (a frame
// at the gateway, a message on `incoming`), never for time to pass.
class WebSocketTransport : public ::testing::Test {
 protected:
  log::ScopedCapture capture;
  async::ManualClock clock;
  asio::io_context ctx;

  template <class F>
  void run(F main, int threads = 1) {
    bool done = false;
    std::exception_ptr error;
    asio::co_spawn(ctx, std::move(main), [&](std::exception_ptr e) {
      error = e;
      done = true;
      ctx.stop();
    });
    asio::steady_timer watchdog(ctx, 60s);
    watchdog.async_wait([&](boost::system::error_code ec) {
      if (ec) return;
      ADD_FAILURE() << "the test stalled";
      ctx.stop();
    });
    std::vector<std::thread> more;
    for (int i = 1; i < threads; ++i) more.emplace_back([&] { ctx.run(); });
    ctx.run();
    for (auto& t : more) t.join();
    EXPECT_TRUE(done);
    if (error) std::rethrow_exception(error);
  }

  awaitable<RuntimeChannel> open(Gateway& gateway) {
    auto ws = co_await gateway.connect();
    co_return spawn_websocket_transport(std::move(ws), {&clock});
  }

  // Moves the clock to the next tick and waits until the socket task has
  // handled it and waits for the one after.
  awaitable<void> quiet_tick() {
    clock.advance(PING_PERIOD);
    while (clock.sleepers() == 0) co_await yield();
  }

  std::vector<log::Record> warnings() {
    std::vector<log::Record> out;
    for (auto& r : capture.sink().records())
      if (r.target == WEBSOCKET_LOG_TARGET && r.level == log::Level::Warn) out.push_back(r);
    return out;
  }

  void expect_dropped_as_silent(std::string_view silent_for_ms) {
    auto w = warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].message, "closing a WebSocket that stopped answering pings");
    EXPECT_EQ(w[0].field("silent_for_ms"), std::string(silent_for_ms));
  }
};

void expect_ping(const std::optional<Frame>& f) {
  ASSERT_TRUE(f);
  EXPECT_EQ(f->opcode, testing::PING);
  EXPECT_TRUE(f->fin);
  EXPECT_EQ(f->payload, "");
}

// A Pong, or any frame at all in its place, keeps the link up.
TEST_F(WebSocketTransport, PingsAtOnceThenEveryTwoSecondsAndStaysUpWhileAnswered) {
  run([&]() -> awaitable<void> {
    for (auto answer : {OnPing::Pong, OnPing::Binary}) {
      SCOPED_TRACE(answer == OnPing::Pong ? "pongs" : "binary frames");
      Gateway gateway(ctx.get_executor(), {.on_ping = answer});
      auto channel = co_await open(gateway);
      expect_ping(co_await gateway.next());
      for (int i = 1; i <= 60; ++i) {
        clock.advance(PING_PERIOD);
        expect_ping(co_await gateway.next());
      }
      // 120 s in, the link still carries messages, and closes in order.
      gateway.send_text(PROBE);
      EXPECT_TRUE(is_probe(co_await channel.incoming.receive()));
      { auto dropped = std::move(channel.outgoing); }
      EXPECT_FALSE(co_await channel.incoming.receive());
    }
  });
  EXPECT_TRUE(warnings().empty());
}

TEST_F(WebSocketTransport, DropsASilentGatewayAtTheFirstTickSixSecondsOn) {
  run([&]() -> awaitable<void> {
    Gateway gateway(ctx.get_executor(), {.on_ping = OnPing::Nothing});
    auto channel = co_await open(gateway);
    for (int i = 0; i < 3; ++i) {
      if (i > 0) clock.advance(PING_PERIOD);
      expect_ping(co_await gateway.next());
    }
    clock.advance(PING_PERIOD);
    EXPECT_FALSE(co_await channel.incoming.receive());
    // No Close frame: the connection just ends.
    EXPECT_FALSE(co_await gateway.next());
  });
  expect_dropped_as_silent("6000");
}

TEST_F(WebSocketTransport, AnyFrameRestartsTheSilence) {
  run([&]() -> awaitable<void> {
    Gateway gateway(ctx.get_executor(), {.on_ping = OnPing::Nothing});
    auto channel = co_await open(gateway);
    expect_ping(co_await gateway.next());
    clock.advance(1s);
    gateway.send_text(PROBE);
    EXPECT_TRUE(is_probe(co_await channel.incoming.receive()));
    clock.advance(1s);
    for (int i = 0; i < 3; ++i) {  // at 2, 4 and 6 s
      expect_ping(co_await gateway.next());
      clock.advance(PING_PERIOD);
    }
    EXPECT_FALSE(co_await channel.incoming.receive());
  });
  expect_dropped_as_silent("7000");
}

TEST_F(WebSocketTransport, AnUnansweredCloseIsDroppedBySilenceWithoutFurtherPings) {
  run([&]() -> awaitable<void> {
    Gateway gateway(ctx.get_executor(), {.answer_close = false});
    auto channel = co_await open(gateway);
    expect_ping(co_await gateway.next());
    { auto dropped = std::move(channel.outgoing); }
    auto close = co_await gateway.next();
    CO_ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, testing::CLOSE);
    EXPECT_EQ(close->payload, testing::close_payload(1000));
    co_await quiet_tick();  // 2 s
    co_await quiet_tick();  // 4 s
    clock.advance(PING_PERIOD);
    EXPECT_FALSE(co_await channel.incoming.receive());
    EXPECT_FALSE(co_await gateway.next());  // no Ping came after the Close
  });
  expect_dropped_as_silent("6000");
}

TEST_F(WebSocketTransport, SendsWhatWasQueuedInOrderThenClosesNormally) {
  run([&]() -> awaitable<void> {
    Gateway gateway(ctx.get_executor());
    auto channel = co_await open(gateway);
    const FromRuntimeMessage sent[] = {
        notification("first"), Event{records::RuntimeEvent::disconnected()}, notification("third")};
    for (const auto& m : sent) EXPECT_TRUE(channel.outgoing.send(m));
    { auto dropped = std::move(channel.outgoing); }
    for (const auto& m : sent) {
      auto f = co_await gateway.next_but_pings();
      CO_ASSERT_TRUE(f);
      EXPECT_EQ(f->opcode, testing::TEXT);
      EXPECT_EQ(f->payload, written(m));
    }
    auto close = co_await gateway.next_but_pings();
    CO_ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, testing::CLOSE);
    EXPECT_EQ(close->payload, testing::close_payload(1000));
    EXPECT_FALSE(co_await channel.incoming.receive());
    EXPECT_FALSE(co_await gateway.next());
  });
  EXPECT_TRUE(warnings().empty());
}

TEST_F(WebSocketTransport, ACloseFromTheGatewayEndsIncoming) {
  run([&]() -> awaitable<void> {
    Gateway gateway(ctx.get_executor(), {.answer_close = false});
    auto channel = co_await open(gateway);
    gateway.send(testing::CLOSE, testing::close_payload(1001));
    EXPECT_FALSE(co_await channel.incoming.receive());
    auto reply = co_await gateway.next_but_pings();
    CO_ASSERT_TRUE(reply);
    EXPECT_EQ(reply->opcode, testing::CLOSE);
  });
}

TEST_F(WebSocketTransport, AMessageOfOneMebibyteLeavesAsOneFrame) {
  run([&]() -> awaitable<void> {
    Gateway gateway(ctx.get_executor());
    auto channel = co_await open(gateway);
    auto big = notification(
        "session/update", json::Value::object({{"text", std::string(std::size_t{1} << 20, 'x')}}));
    EXPECT_TRUE(channel.outgoing.send(big));
    auto f = co_await gateway.next_but_pings();
    CO_ASSERT_TRUE(f);
    EXPECT_EQ(f->opcode, testing::TEXT);
    EXPECT_TRUE(f->fin);
    EXPECT_TRUE(f->payload == written(big));
  });
}

TEST_F(WebSocketTransport, AMalformedFrameIsLoggedAndSkipped) {
  run([&]() -> awaitable<void> {
    Gateway gateway(ctx.get_executor());
    auto channel = co_await open(gateway);
    gateway.send_text(R"({"type":"acp","jsonrpc":"2.0"})");
    gateway.send(testing::BINARY, "ignored");
    gateway.send_text(PROBE);
    EXPECT_TRUE(is_probe(co_await channel.incoming.receive()));
  });
  auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "dropping malformed WebSocket frame");
  EXPECT_EQ(w[0].field("error"),
            read_to_runtime_message(R"({"type":"acp","jsonrpc":"2.0"})").error().what());
}

TEST_F(WebSocketTransport, FramesThatBreakTheProtocolEndTheLinkWithoutAWarning) {
  struct Case {
    const char* what;
    std::string bytes;
    bool then_shut_down = false;
  };
  const Case cases[] = {
      {"text that is not UTF-8",
       testing::frame_bytes(testing::TEXT, "{\"type\":\"modelProbeRequest\",\"x\":\"\xff\"}")},
      {"half a frame, then the end", testing::frame_bytes(testing::TEXT, PROBE).substr(0, 9), true},
      {"a masked frame", testing::frame_bytes(testing::TEXT, PROBE, true, true)},
      {"a reserved opcode", testing::frame_bytes(0x3, "")},
      {"a message one byte over the limit",
       testing::frame_header(testing::TEXT, MAX_MESSAGE_BYTES + 1) + std::string(1024, 'x')},
  };
  run([&]() -> awaitable<void> {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Gateway gateway(ctx.get_executor());
      auto channel = co_await open(gateway);
      gateway.send_raw(c.bytes);
      if (c.then_shut_down) gateway.shut_down_sending();
      EXPECT_FALSE(co_await channel.incoming.receive());
    }
  });
  EXPECT_TRUE(warnings().empty());
}

TEST_F(WebSocketTransport, AMessageOfExactlyTheLimitIsDelivered) {
  const std::string head = R"({"type":"acp","jsonrpc":"2.0","method":"m","params":[")";
  const std::string tail = R"("]})";
  const std::size_t fill = MAX_MESSAGE_BYTES - head.size() - tail.size();
  run([&]() -> awaitable<void> {
    Gateway gateway(ctx.get_executor());
    auto channel = co_await open(gateway);
    // Built in place: a few copies of 64 MiB cost more than the test.
    std::string frame = testing::frame_header(testing::TEXT, MAX_MESSAGE_BYTES);
    frame.reserve(frame.size() + MAX_MESSAGE_BYTES);
    frame.append(head).append(fill, 'x').append(tail);
    gateway.send_raw(std::move(frame));
    auto m = co_await channel.incoming.receive();
    CO_ASSERT_TRUE(m && std::holds_alternative<Acp>(*m));
    const auto& n = std::get<agent::acp::Notification>(std::get<Acp>(*m).message);
    EXPECT_EQ(n.params->as_array().at(0).as_string().size(), fill);
  });
}

TEST_F(WebSocketTransport, AfterTheEndOneSendIsLostAndLaterOnesFail) {
  run([&]() -> awaitable<void> {
    Gateway gateway(ctx.get_executor(), {.answer_close = false});
    auto channel = co_await open(gateway);
    gateway.send(testing::CLOSE, testing::close_payload(1000));
    EXPECT_FALSE(co_await channel.incoming.receive());
    EXPECT_TRUE(channel.outgoing.send(notification("lost")));
    while (!channel.outgoing.is_closed()) co_await yield();
    EXPECT_FALSE(channel.outgoing.send(notification("refused")));
    // The gateway saw the reply to its Close and the end, nothing else.
    auto reply = co_await gateway.next_but_pings();
    CO_ASSERT_TRUE(reply);
    EXPECT_EQ(reply->opcode, testing::CLOSE);
    EXPECT_FALSE(co_await gateway.next_but_pings());
  });
}

TEST_F(WebSocketTransport, DroppingIncomingEndsTheLinkWithoutAClose) {
  run([&]() -> awaitable<void> {
    Gateway gateway(ctx.get_executor());
    auto channel = co_await open(gateway);
    gateway.send_text(PROBE);
    EXPECT_TRUE(is_probe(co_await channel.incoming.receive()));
    { auto dropped = std::move(channel.incoming); }
    // The pump finds `incoming` gone at the next message, the socket task
    // at the one after.
    for (int i = 0; i < 5; ++i) gateway.send_text(PROBE);
    while (auto f = co_await gateway.next()) {
      EXPECT_NE(f->opcode, testing::CLOSE);
    }
  });
}

TEST_F(WebSocketTransport, KeepsOrderBothWaysOnFourThreads) {
  constexpr int count = 10'000;
  run(
      [&]() -> awaitable<void> {
        Gateway gateway(ctx.get_executor(), {.echo_text = true});
        auto channel = co_await open(gateway);
        auto request = [](int i) -> FromRuntimeMessage {
          return Acp{agent::acp::Request{agent::acp::RequestId(std::int64_t{i}), "session/prompt",
                                         json::Value::object()}};
        };
        auto sender = async::spawn(ctx.get_executor(), [&]() -> awaitable<void> {
          for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(channel.outgoing.send(request(i)));
            if (i % 64 == 0) co_await yield();
          }
        });
        for (int i = 0; i < count; ++i) {
          auto m = co_await channel.incoming.receive();
          CO_ASSERT_TRUE(m && std::holds_alternative<Acp>(*m));
          const auto& r = std::get<agent::acp::Request>(std::get<Acp>(*m).message);
          CO_ASSERT_TRUE(std::get<std::int64_t>(r.id) == i);
        }
        for (int i = 0; i < count; ++i) {
          auto f = co_await gateway.next_but_pings();
          CO_ASSERT_TRUE(f && f->payload == written(request(i)));
        }
        co_await sender.join();
      },
      4);
}

}  // namespace
}  // namespace tessild::runtime
