#include "runtime/websocket.hpp"

#include <chrono>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/async/clock.hpp"
#include "base/async/task.hpp"
#include "base/async_support.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "runtime/gateway.hpp"
#include "runtime/keepalive.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace tessild::runtime {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using async::testing::yield;
using namespace std::chrono_literals;
using testing::Frame;
using testing::Gateway;
using testing::GatewayOptions;
using testing::Json;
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

void expect_ping(const std::optional<Frame>& f) {
  ASSERT_TRUE(f);
  EXPECT_EQ(f->opcode, testing::kPing);
  EXPECT_TRUE(f->fin);
  EXPECT_EQ(f->payload, "");
}

// The transport on a manual clock that only the test moves. The context
// runs in real time, so a step waits for what it caused to be seen (a frame
// at the gateway, a message on `incoming`), never for time to pass.
class WebSocketTransport : public ::testing::Test {
 protected:
  test_support::ScopedCapture capture;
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
    auto ws = co_await gateway.connect(asio::make_strand(ctx));
    co_return spawn_websocket_transport(std::move(ws), {clock});
  }

  // The next frame past pings is this message's Text frame.
  static awaitable<void> expect_text(Gateway& gateway, const FromRuntimeMessage& m) {
    auto f = co_await gateway.next_but_pings();
    CO_ASSERT_TRUE(f);
    EXPECT_EQ(f->opcode, testing::kText);
    EXPECT_EQ(f->payload, written(m));
  }

  // Drops `outgoing` (if not yet): a Close 1000 follows, then both ends end.
  static awaitable<void> expect_normal_close(Gateway& gateway, RuntimeChannel& channel) {
    { auto dropped = std::move(channel.outgoing); }
    auto close = co_await gateway.next_but_pings();
    CO_ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, testing::kClose);
    EXPECT_EQ(close->close_code, 1000);
    EXPECT_FALSE(co_await channel.incoming.receive());
    EXPECT_FALSE(co_await gateway.next());
  }

  awaitable<RuntimeChannel> open_tls(Gateway& gateway) {
    auto ws = co_await gateway.connect_tls(asio::make_strand(ctx), tls);
    co_return spawn_websocket_transport(std::move(ws), {clock});
  }

  // Over the streams the link opens, which hold frames back while more
  // are queued.
  awaitable<RuntimeChannel> open_corked(Gateway& gateway, bool over_tls) {
    if (over_tls)
      co_return spawn_websocket_transport(
          co_await gateway.connect_tls<CorkedTlsWebSocket>(asio::make_strand(ctx), tls), {clock});
    co_return spawn_websocket_transport(
        co_await gateway.connect<CorkedPlainWebSocket>(asio::make_strand(ctx)), {clock});
  }

  // Pings at 0, 2 and 4 s go unanswered; the tick at 6 s drops the link.
  awaitable<void> drop_silent_gateway(bool over_tls) {
    GatewayOptions options{.on_ping = OnPing::Nothing};
    Gateway gateway(over_tls ? with_tls(options) : options);
    auto opening = over_tls ? open_tls(gateway) : open(gateway);
    auto channel = co_await std::move(opening);
    for (int i = 0; i < 3; ++i) {
      if (i > 0) clock.advance(kPingPeriod);
      expect_ping(co_await gateway.next());
    }
    clock.advance(kPingPeriod);
    EXPECT_FALSE(co_await channel.incoming.receive());
    // No Close frame: the connection just ends.
    EXPECT_FALSE(co_await gateway.next());
  }

  // Moves the clock to the next tick and waits until the socket task has
  // handled it and waits for the one after.
  awaitable<void> quiet_tick() {
    clock.advance(kPingPeriod);
    while (clock.sleepers() == 0) co_await yield();
  }

  // The gateway serves a certificate for 127.0.0.1 from a fresh CA that
  // `tls` trusts.
  GatewayOptions with_tls(GatewayOptions options) {
    auto ca = test_support::make_test_ca("tessild test CA");
    auto server = test_support::make_server_cert(ca, {}, {"127.0.0.1"});
    std::ofstream(dir / "cert.pem") << server.cert;
    std::ofstream(dir / "key.pem") << server.key;
    tls.add_certificate_authority(asio::buffer(ca.cert));
    options.cert_file = dir / "cert.pem";
    options.key_file = dir / "key.pem";
    return options;
  }
  test_support::TempDir dir;
  asio::ssl::context tls{asio::ssl::context::tls_client};

  std::vector<log::Record> warnings() {
    std::vector<log::Record> out;
    for (auto& r : capture.sink().records())
      if (r.target == kWebsocketLogTarget && r.level == log::Level::Warn) out.push_back(r);
    return out;
  }

  void expect_dropped_as_silent(std::string_view silent_for_ms) {
    auto w = warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].message, "closing a WebSocket that stopped answering pings");
    EXPECT_EQ(w[0].field("silent_for_ms"), std::string(silent_for_ms));
  }
};

// A Pong, or any frame at all in its place, keeps the link up.
TEST_F(WebSocketTransport, PingsAtOnceThenEveryTwoSecondsAndStaysUpWhileAnswered) {
  run([&]() -> awaitable<void> {
    for (auto answer : {OnPing::Pong, OnPing::Binary}) {
      SCOPED_TRACE(answer == OnPing::Pong ? "pongs" : "binary frames");
      Gateway gateway({.on_ping = answer});
      auto channel = co_await open(gateway);
      expect_ping(co_await gateway.next());
      for (int i = 1; i <= 60; ++i) {
        clock.advance(kPingPeriod);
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
  run([&]() -> awaitable<void> { co_await drop_silent_gateway(false); });
  expect_dropped_as_silent("6000");
}

// A tick that comes due while a write is held up is sent once the write is
// done, and the next one a full period after that: no second Ping at once.
TEST_F(WebSocketTransport, ATickMissedDuringALongWriteIsNotCaughtUp) {
  run([&]() -> awaitable<void> {
    Gateway gateway;
    auto ws = co_await gateway.connect(asio::make_strand(ctx));
    // A small send buffer, so the write below waits for the gateway.
    ws.next_layer().set_option(asio::socket_base::send_buffer_size(64 * 1024));
    auto channel = spawn_websocket_transport(std::move(ws), {clock});
    expect_ping(co_await gateway.next());  // 0 s
    while (clock.sleepers() == 0) co_await yield();
    gateway.stop_reading();
    auto big = notification(
        "session/update", json::Value::object({{"text", std::string(std::size_t{4} << 20, 'x')}}));
    EXPECT_TRUE(channel.outgoing.send(big));
    for (int i = 0; i < 100; ++i) co_await yield();  // into the write
    clock.advance(kPingPeriod);                      // due at 2 s
    for (int i = 0; i < 100; ++i) co_await yield();
    clock.advance(3s);  // the write is still held up at 5 s
    gateway.read_on();
    auto f = co_await gateway.next();
    CO_ASSERT_TRUE(f);
    EXPECT_EQ(f->opcode, testing::kText);
    expect_ping(co_await gateway.next());  // taken at 5 s
    while (clock.sleepers() == 0) co_await yield();
    clock.advance(kPingPeriod);
    expect_ping(co_await gateway.next());  // 7 s
    while (clock.sleepers() == 0) co_await yield();
    { auto dropped = std::move(channel.outgoing); }
    auto close = co_await gateway.next();
    CO_ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, testing::kClose);
  });
  EXPECT_TRUE(warnings().empty());
}

TEST_F(WebSocketTransport, AnyFrameRestartsTheSilence) {
  run([&]() -> awaitable<void> {
    Gateway gateway({.on_ping = OnPing::Nothing});
    auto channel = co_await open(gateway);
    expect_ping(co_await gateway.next());
    clock.advance(1s);
    gateway.send_text(PROBE);
    EXPECT_TRUE(is_probe(co_await channel.incoming.receive()));
    clock.advance(1s);
    for (int i = 0; i < 3; ++i) {  // at 2, 4 and 6 s
      expect_ping(co_await gateway.next());
      clock.advance(kPingPeriod);
    }
    EXPECT_FALSE(co_await channel.incoming.receive());
  });
  expect_dropped_as_silent("7000");
}

TEST_F(WebSocketTransport, AnUnansweredCloseIsDroppedBySilenceWithoutFurtherPings) {
  run([&]() -> awaitable<void> {
    Gateway gateway({.answer_close = false});
    auto channel = co_await open(gateway);
    expect_ping(co_await gateway.next());
    { auto dropped = std::move(channel.outgoing); }
    auto close = co_await gateway.next();
    CO_ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, testing::kClose);
    EXPECT_EQ(close->close_code, 1000);
    co_await quiet_tick();  // 2 s
    co_await quiet_tick();  // 4 s
    clock.advance(kPingPeriod);
    EXPECT_FALSE(co_await channel.incoming.receive());
    EXPECT_FALSE(co_await gateway.next());  // no Ping came after the Close
  });
  expect_dropped_as_silent("6000");
}

TEST_F(WebSocketTransport, SendsWhatWasQueuedInOrderThenClosesNormally) {
  run([&]() -> awaitable<void> {
    Gateway gateway;
    auto channel = co_await open(gateway);
    const FromRuntimeMessage sent[] = {
        notification("first"), Event{records::RuntimeEvent::disconnected()}, notification("third")};
    for (const auto& m : sent) EXPECT_TRUE(channel.outgoing.send(m));
    { auto dropped = std::move(channel.outgoing); }  // right behind them
    for (const auto& m : sent) co_await expect_text(gateway, m);
    co_await expect_normal_close(gateway, channel);
  });
  EXPECT_TRUE(warnings().empty());
}

// A message that cannot be written as text ends the sending as if the
// application had let go: what came before it leaves, what came after it
// is dropped, then the link closes in good order. Over a corked stream
// what came before was held, and leaves ahead of the Close.
TEST_F(WebSocketTransport, AMessageThatCannotBeWrittenClosesTheLinkInOrder) {
  for (bool corked : {false, true}) {
    SCOPED_TRACE(corked ? "corked" : "plain");
    run([&]() -> awaitable<void> {
      Gateway gateway;
      std::optional<RuntimeChannel> opened;
      if (corked)
        opened.emplace(co_await open_corked(gateway, false));
      else
        opened.emplace(co_await open(gateway));
      auto& channel = *opened;
      std::vector<FromRuntimeMessage> before;
      for (int i = 0; i < 3; ++i) before.push_back(notification("before" + std::to_string(i)));
      for (const auto& m : before) EXPECT_TRUE(channel.outgoing.send(m));
      EXPECT_TRUE(channel.outgoing.send(
          notification("bad", json::Value::object({{"text", std::string("\xff")}}))));
      EXPECT_TRUE(channel.outgoing.send(notification("after")));
      for (const auto& m : before) co_await expect_text(gateway, m);
      auto close = co_await gateway.next_but_pings();
      CO_ASSERT_TRUE(close);
      EXPECT_EQ(close->opcode, testing::kClose);
      EXPECT_EQ(close->close_code, 1000);
      EXPECT_FALSE(channel.outgoing.send(notification("late")));
      EXPECT_FALSE(co_await channel.incoming.receive());
      EXPECT_FALSE(co_await gateway.next());
    });
    ctx.restart();
  }
  EXPECT_TRUE(warnings().empty());
}

TEST_F(WebSocketTransport, ACloseFromTheGatewayEndsIncoming) {
  run([&]() -> awaitable<void> {
    Gateway gateway({.answer_close = false});
    auto channel = co_await open(gateway);
    gateway.send_close(1001);
    auto reply = co_await gateway.next_but_pings();
    CO_ASSERT_TRUE(reply);
    EXPECT_EQ(reply->opcode, testing::kClose);
    EXPECT_EQ(reply->close_code, 1001);
    // The server ends the TCP connection first; the client waits for it.
    gateway.shut_down_sending();
    EXPECT_FALSE(co_await channel.incoming.receive());
    EXPECT_FALSE(co_await gateway.next_but_pings());
  });
}

// The gateway's Close is answered and the connection ends as it always
// has: over TLS with close_notify, so its side reads the end of the
// stream, not a cut one.
TEST_F(WebSocketTransport, ACloseFromTheGatewayEndsTheStreamInGoodOrder) {
  run([&]() -> awaitable<void> {
    for (bool over_tls : {false, true}) {
      SCOPED_TRACE(over_tls ? "over TLS" : "over TCP");
      Gateway gateway(over_tls ? with_tls({}) : GatewayOptions{});
      auto channel = co_await open_corked(gateway, over_tls);
      expect_ping(co_await gateway.next());
      gateway.send_close(1001);
      EXPECT_FALSE(co_await channel.incoming.receive());
      auto closed = gateway.fake().wait_for_event("ws_closed");
      CO_ASSERT_TRUE(closed);
      EXPECT_EQ((*closed)["code"], 1001) << closed->dump();
      EXPECT_EQ((*closed)["end"], "eof") << closed->dump();
    }
  });
  EXPECT_TRUE(warnings().empty());
}

TEST_F(WebSocketTransport, AMessageOfOneMebibyteLeavesAsOneFrame) {
  run([&]() -> awaitable<void> {
    Gateway gateway;
    auto channel = co_await open(gateway);
    auto big = notification(
        "session/update", json::Value::object({{"text", std::string(std::size_t{1} << 20, 'x')}}));
    EXPECT_TRUE(channel.outgoing.send(big));
    auto f = co_await gateway.next_but_pings();
    CO_ASSERT_TRUE(f);
    EXPECT_EQ(f->opcode, testing::kText);
    EXPECT_TRUE(f->fin);
    EXPECT_TRUE(f->payload == written(big));
  });
}

TEST_F(WebSocketTransport, AMalformedFrameIsLoggedAndSkipped) {
  run([&]() -> awaitable<void> {
    Gateway gateway;
    auto channel = co_await open(gateway);
    gateway.send_text(R"({"type":"acp","jsonrpc":"2.0"})");
    gateway.send_frame({{"opcode", "binary"}, {"text", "ignored"}});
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
    Json frame;
    bool then_shut_down = false;
  };
  const Case cases[] = {
      {"text that is not UTF-8", {{"payload_b64", "e30g/w=="}}},  // "{} \xff"
      {"half a frame, then the end", {{"text", PROBE}, {"cut", 9}}, true},
      {"a masked frame", {{"text", PROBE}, {"mask", true}}},
      {"a reserved opcode", {{"opcode", 3}}},
  };
  run([&]() -> awaitable<void> {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Gateway gateway;
      auto channel = co_await open(gateway);
      gateway.send_frame(c.frame);
      if (c.then_shut_down) gateway.shut_down_sending();
      EXPECT_FALSE(co_await channel.incoming.receive());
    }
  });
  EXPECT_TRUE(warnings().empty());
}

// A message over the limit is refused as too big, and the operator is told
// which limit it passed.
TEST_F(WebSocketTransport, AMessageOneByteOverTheLimitIsClosedAsTooBigWithAWarning) {
  run([&]() -> awaitable<void> {
    Gateway gateway;
    auto channel = co_await open(gateway);
    expect_ping(co_await gateway.next());
    gateway.send_frame({{"length", kMaxMessageBytes + 1}, {"fill", 1024}});
    EXPECT_FALSE(co_await channel.incoming.receive());
    auto close = co_await gateway.next();
    EXPECT_TRUE(close);
    if (!close) co_return;
    EXPECT_EQ(close->opcode, testing::kClose);
    EXPECT_EQ(close->close_code, 1009);
  });
  auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "closing a WebSocket whose message is over the size limit");
  EXPECT_EQ(w[0].field("limit_bytes"), std::to_string(kMaxMessageBytes));
}

// A gateway that writes a message whole before it reads again hears the
// Close 1009 only if its side is not reset while it still sends: the rest
// of the message is read out first, then the link ends, over TCP and TLS.
TEST_F(WebSocketTransport, AGatewaySendingAHugeMessageHearsTheCloseTooBig) {
  run([&]() -> awaitable<void> {
    for (bool over_tls : {false, true}) {
      SCOPED_TRACE(over_tls ? "over TLS" : "over TCP");
      GatewayOptions options{.reads_between_writes = true};
      Gateway gateway(over_tls ? with_tls(options) : options);
      auto channel = co_await open_corked(gateway, over_tls);
      expect_ping(co_await gateway.next());
      gateway.send_frame({{"text", "{"}, {"fill", 100'000'000}});
      EXPECT_FALSE(co_await channel.incoming.receive());
      // The link is over: the fake's report of it is waited for in place.
      auto closed = gateway.fake().wait_for_event("ws_closed");
      CO_ASSERT_TRUE(closed);
      EXPECT_EQ((*closed)["code"], 1009) << closed->dump();
    }
  });
  EXPECT_EQ(warnings().size(), 2u);
}

// The read-out stops at its bound of bytes: a gateway still sending far
// past it (more than the kernel holds between the two) is cut off before
// it reads the Close; one whose rest fits is read out and hears it.
TEST_F(WebSocketTransport, TheReadOutStopsAtItsBoundOfBytes) {
  run([&]() -> awaitable<void> {
    struct Case {
      const char* name;
      std::size_t bound;
      int heard;
    };
    const Case cases[] = {
        {"bound far below the rest", std::size_t{1} << 20, 1006},
        {"bound above the rest", std::size_t{128} << 20, 1009},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Gateway gateway({.reads_between_writes = true});
      auto channel = spawn_websocket_transport(
          co_await gateway.connect<CorkedPlainWebSocket>(asio::make_strand(ctx)),
          {.clock = clock, .read_out_bytes = c.bound});
      expect_ping(co_await gateway.next());
      gateway.send_frame({{"text", "{"}, {"fill", 100'000'000}});
      EXPECT_FALSE(co_await channel.incoming.receive());
      auto closed = gateway.fake().wait_for_event("ws_closed");
      CO_ASSERT_TRUE(closed);
      EXPECT_EQ((*closed)["code"], c.heard) << closed->dump();
    }
  });
}

// A gateway that never ends the stream after the Close is read out for as
// long as the bound, then left.
TEST_F(WebSocketTransport, AGatewayThatKeepsTheStreamOpenIsLeftAfterTheReadOut) {
  Gateway gateway({.answer_close = false});
  run(
      [&]() -> awaitable<void> {
        auto channel = co_await open_corked(gateway, false);
        expect_ping(co_await gateway.next());
        gateway.send_frame({{"text", "{"}, {"fill", 100'000'000}});
        // All of it read, on the context's other thread.
        CO_ASSERT_TRUE(gateway.fake().wait_for(
            [](const Json& e) { return e["event"] == "ws_written" && e["bytes"] > 1000; }));
        clock.advance(kReadOutTime);
        EXPECT_FALSE(co_await channel.incoming.receive());
        auto closed = gateway.fake().wait_for_event("ws_closed");
        CO_ASSERT_TRUE(closed);
        EXPECT_EQ((*closed)["code"], 1009) << closed->dump();
      },
      2);
}

TEST_F(WebSocketTransport, AResetFromTheGatewayEndsTheLinkWithoutAWarning) {
  run([&]() -> awaitable<void> {
    Gateway gateway;
    auto channel = co_await open(gateway);
    expect_ping(co_await gateway.next());
    gateway.reset();
    EXPECT_FALSE(co_await channel.incoming.receive());
    EXPECT_FALSE(co_await gateway.next());
  });
  EXPECT_TRUE(warnings().empty());
}

// A write the gateway takes nothing of is dropped as a silent peer would
// be, though the gateway keeps sending; what the link held for it, the
// message cut off mid-write among it, is told.
TEST_F(WebSocketTransport, AWriteThatMovesNothingIsDroppedAndWhatItHeldIsTold) {
  run([&]() -> awaitable<void> {
    Gateway gateway;
    auto ws = co_await gateway.connect(asio::make_strand(ctx));
    ws.next_layer().set_option(asio::socket_base::send_buffer_size(64 * 1024));
    auto channel = spawn_websocket_transport(std::move(ws), {clock});
    expect_ping(co_await gateway.next());
    while (clock.sleepers() == 0) co_await yield();
    gateway.stop_reading();
    // Far more than the kernel buffers on the way hold.
    const std::size_t big = std::size_t{16} << 20;
    auto charged = [&](std::string method, std::size_t held, std::size_t size) {
      channel.backlog->charge(held);
      auto message =
          notification(std::move(method), json::Value::object({{"text", std::string(size, 'x')}}));
      std::get<Acp>(message).held_bytes = held;
      return message;
    };
    EXPECT_TRUE(channel.outgoing.send(charged("stuck", big, big)));
    EXPECT_TRUE(channel.outgoing.send(charged("behind", 100, 10)));
    // The kernel takes what it can in real time; then nothing moves.
    asio::steady_timer settle(co_await asio::this_coro::executor, 300ms);
    co_await settle.async_wait(asio::use_awaitable);
    int steps = 0;
    for (; steps < 40 && warnings().empty(); ++steps) {
      if (steps % 4 == 0) gateway.send_text(PROBE);  // the gateway is not silent
      clock.advance(250ms);
      for (int i = 0; i < 50; ++i) co_await yield();
    }
    EXPECT_GE(steps, 24);  // 6 s
    EXPECT_LE(steps, 26);
    while (auto m = co_await channel.incoming.receive()) EXPECT_TRUE(is_probe(m));
    // What was held is lost instead of the next message: sending fails.
    EXPECT_FALSE(channel.outgoing.send(notification("refused")));
  });
  auto w = warnings();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].message, "closing a WebSocket that stopped answering pings");
  EXPECT_EQ(w[0].field("silent_for_ms"), "6000");
  EXPECT_EQ(w[1].message, "the link ended before sending what it held for the peer");
  EXPECT_EQ(w[1].field("messages"), "2");
  EXPECT_EQ(w[1].field("bytes"), std::to_string((std::size_t{16} << 20) + 100));
}

// A message counts once it is whole: a first fragment that never gets its
// FIN keeps nothing alive.
TEST_F(WebSocketTransport, AMessageStalledWithoutFinCountsAsSilence) {
  run([&]() -> awaitable<void> {
    Gateway gateway({.on_ping = OnPing::Nothing});
    auto channel = co_await open(gateway);
    expect_ping(co_await gateway.next());
    gateway.send_frame({{"text", R"({"type":)"}, {"fin", false}});
    for (int i = 0; i < 2; ++i) {  // at 2 and 4 s
      clock.advance(kPingPeriod);
      expect_ping(co_await gateway.next());
    }
    clock.advance(kPingPeriod);
    EXPECT_FALSE(co_await channel.incoming.receive());
  });
  expect_dropped_as_silent("6000");
}

TEST_F(WebSocketTransport, AMessageOfExactlyTheLimitIsDelivered) {
  const std::string head = R"({"type":"acp","jsonrpc":"2.0","method":"m","params":[")";
  const std::string tail = R"("]})";
  const std::size_t fill = kMaxMessageBytes - head.size() - tail.size();
  run([&]() -> awaitable<void> {
    Gateway gateway;
    auto channel = co_await open(gateway);
    gateway.send_frame({{"text", head}, {"fill", fill}, {"text_after", tail}});
    auto m = co_await channel.incoming.receive();
    CO_ASSERT_TRUE(m && std::holds_alternative<Acp>(*m));
    const auto& n = std::get<agent::acp::Notification>(std::get<Acp>(*m).message);
    EXPECT_EQ(n.params->as_array().at(0).as_string().size(), fill);
  });
}

TEST_F(WebSocketTransport, AfterTheEndOneSendIsLostAndLaterOnesFail) {
  run([&]() -> awaitable<void> {
    Gateway gateway({.answer_close = false});
    auto channel = co_await open(gateway);
    gateway.send_close(1000);
    auto reply = co_await gateway.next_but_pings();
    CO_ASSERT_TRUE(reply);
    EXPECT_EQ(reply->opcode, testing::kClose);
    gateway.shut_down_sending();
    EXPECT_FALSE(co_await channel.incoming.receive());
    // Lost, and as it was charged to the backlog, told.
    auto lost = notification("lost");
    std::get<Acp>(lost).held_bytes = 7;
    channel.backlog->charge(7);
    EXPECT_TRUE(channel.outgoing.send(std::move(lost)));
    while (!channel.outgoing.is_closed()) co_await yield();
    EXPECT_FALSE(channel.outgoing.send(notification("refused")));
    // After the reply to its Close the gateway saw only the end.
    EXPECT_FALSE(co_await gateway.next_but_pings());
  });
  auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "the link ended before sending what it held for the peer");
  EXPECT_EQ(w[0].field("messages"), "1");
  EXPECT_EQ(w[0].field("bytes"), "7");
}

TEST_F(WebSocketTransport, DroppingIncomingEndsTheLinkWithoutAClose) {
  run([&]() -> awaitable<void> {
    Gateway gateway;
    auto channel = co_await open(gateway);
    gateway.send_text(PROBE);
    EXPECT_TRUE(is_probe(co_await channel.incoming.receive()));
    { auto dropped = std::move(channel.incoming); }
    // The pump finds `incoming` gone at the next message, the socket task
    // at the one after.
    for (int i = 0; i < 5; ++i) gateway.send_text(PROBE);
    while (auto f = co_await gateway.next()) {
      EXPECT_NE(f->opcode, testing::kClose);
    }
  });
}

// Messages of every size queued at once, past the most held at a time and
// past one run, and dropped at once: each leaves as its own whole frame,
// in order, and the Close comes last.
TEST_F(WebSocketTransport, OverACorkedStreamABurstLeavesFrameByFrameInOrderThenCloses) {
  std::vector<FromRuntimeMessage> burst;
  const std::pair<std::size_t, int> sizes[] = {{10, 40}, {40'000, 3},  {300, 40}, {70'000, 2},
                                               {5, 10},  {200'000, 2}, {20, 10}};
  for (auto [size, count] : sizes)
    for (int i = 0; i < count; ++i)
      burst.push_back(notification(
          "m" + std::to_string(burst.size()),
          json::Value::object({{"text", std::string(size, static_cast<char>('a' + i % 26))}})));
  for (bool over_tls : {false, true}) {
    SCOPED_TRACE(over_tls ? "over TLS" : "over TCP");
    run([&]() -> awaitable<void> {
      Gateway gateway(over_tls ? with_tls({}) : GatewayOptions{});
      auto channel = co_await open_corked(gateway, over_tls);
      for (const auto& m : burst) EXPECT_TRUE(channel.outgoing.send(m));
      { auto dropped = std::move(channel.outgoing); }
      for (const auto& m : burst) {
        auto f = co_await gateway.next_but_pings();
        CO_ASSERT_TRUE(f);
        EXPECT_EQ(f->opcode, testing::kText);
        EXPECT_TRUE(f->fin);
        CO_ASSERT_TRUE(f->payload == written(m));
      }
      co_await expect_normal_close(gateway, channel);
    });
    ctx.restart();
  }
  EXPECT_TRUE(warnings().empty());
}

// Nothing more is sent and the link stays open, so a frame held back at
// the end of a run would never leave.
TEST_F(WebSocketTransport, OverACorkedStreamTheLastMessageQueuedLeavesAtOnce) {
  run([&]() -> awaitable<void> {
    Gateway gateway;
    auto channel = co_await open_corked(gateway, false);
    int n = 0;
    for (int count : {1, 2, 63, 64, 65, 128, 129, 1}) {
      std::vector<FromRuntimeMessage> sent;
      for (int i = 0; i < count; ++i) sent.push_back(notification("m" + std::to_string(n++)));
      for (const auto& m : sent) EXPECT_TRUE(channel.outgoing.send(m));
      for (const auto& m : sent) co_await expect_text(gateway, m);
    }
    // And a Ping from the gateway gets its Pong while the link idles.
    gateway.send_frame({{"opcode", "ping"}, {"text", "p"}});
    auto pong = co_await gateway.next_but_pings();
    CO_ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, testing::kPong);
    EXPECT_EQ(pong->payload, "p");
    co_await expect_normal_close(gateway, channel);
  });
  EXPECT_TRUE(warnings().empty());
}

// The gateway's Close is read while a burst is held up and its frames are
// held back: Beast answers it and tears the stream down at once, and the
// answer reaches the gateway behind what was held.
TEST_F(WebSocketTransport, OverACorkedStreamACloseReadMidBurstIsAnswered) {
  run([&]() -> awaitable<void> {
    Gateway gateway({.answer_close = false});
    auto ws = co_await gateway.connect<CorkedPlainWebSocket>(asio::make_strand(ctx));
    // A small send buffer, so the burst waits for the gateway.
    boost::beast::get_lowest_layer(ws).set_option(asio::socket_base::send_buffer_size(64 * 1024));
    auto channel = spawn_websocket_transport(std::move(ws), {clock});
    gateway.stop_reading();
    for (int i = 0; i < 200; ++i)
      EXPECT_TRUE(channel.outgoing.send(notification(
          "m" + std::to_string(i), json::Value::object({{"text", std::string(100'000, 'x')}}))));
    for (int i = 0; i < 100; ++i) co_await yield();  // into the burst
    gateway.send_close(1001);
    for (int i = 0; i < 100; ++i) co_await yield();
    gateway.read_on();
    std::optional<Frame> reply;
    while (auto f = co_await gateway.next_but_pings()) {
      if (f->opcode == testing::kClose) {
        reply = f;
        break;
      }
      EXPECT_EQ(f->opcode, testing::kText);
    }
    gateway.shut_down_sending();
    EXPECT_FALSE(co_await channel.incoming.receive());
    CO_ASSERT_TRUE(reply);
    EXPECT_EQ(reply->close_code, 1001);
    EXPECT_FALSE(co_await gateway.next_but_pings());
  });
}

// Then closed in good order: on a stream bound to a strand, as the link
// hands it over (corked, as the link opens it, too), and on one bound to
// the context's executor.
TEST_F(WebSocketTransport, KeepsOrderBothWaysOnFourThreads) {
  constexpr int count = 10'000;
  auto request = [](int i) -> FromRuntimeMessage {
    return Acp{agent::acp::Request{agent::acp::RequestId(std::int64_t{i}), "session/prompt",
                                   json::Value::object()}};
  };
  run(
      [&]() -> awaitable<void> {
        struct Variant {
          bool on_strand;
          bool corked;
          // Named by hand: SCOPED_TRACE holds on its own thread only.
          const char* on;
        };
        for (const Variant& variant : {Variant{true, false, "on a strand"},
                                       Variant{false, false, "on the context's executor"},
                                       Variant{true, true, "corked, on a strand"}}) {
          const char* on = variant.on;
          Gateway gateway({.echo_text = true});
          asio::any_io_executor ex = ctx.get_executor();
          if (variant.on_strand) ex = asio::make_strand(ctx);
          std::optional<RuntimeChannel> opened;
          if (variant.corked)
            opened.emplace(spawn_websocket_transport(
                co_await gateway.connect<CorkedPlainWebSocket>(ex), {clock}));
          else
            opened.emplace(spawn_websocket_transport(co_await gateway.connect(ex), {clock}));
          auto& channel = *opened;
          auto sender = async::spawn(ctx.get_executor(), [&]() -> awaitable<void> {
            for (int i = 0; i < count; ++i) {
              EXPECT_TRUE(channel.outgoing.send(request(i))) << on;
              if (i % 64 == 0) co_await yield();
            }
          });
          for (int i = 0; i < count; ++i) {
            auto m = co_await channel.incoming.receive();
            CO_ASSERT_TRUE(m && std::holds_alternative<Acp>(*m));
            const auto& r = std::get<agent::acp::Request>(std::get<Acp>(*m).message);
            CO_ASSERT_TRUE(std::get<std::int64_t>(r.id) == i);
          }
          auto texts = co_await gateway.texts(count);
          CO_ASSERT_TRUE(texts.size() == std::size_t{count});
          for (int i = 0; i < count; ++i) CO_ASSERT_TRUE(texts[i].payload == written(request(i)));
          co_await sender.join();
          { auto dropped = std::move(channel.outgoing); }
          EXPECT_FALSE(co_await channel.incoming.receive()) << on;
        }
      },
      4);
}

// The same socket task over TLS: messages both ways, then a normal close.
TEST_F(WebSocketTransport, CarriesMessagesAndClosesOverTls) {
  run([&]() -> awaitable<void> {
    Gateway gateway(with_tls({}));
    auto channel = co_await open_tls(gateway);
    expect_ping(co_await gateway.next());
    clock.advance(kPingPeriod);
    expect_ping(co_await gateway.next());
    auto sent = notification("session/update");
    EXPECT_TRUE(channel.outgoing.send(sent));
    co_await expect_text(gateway, sent);
    gateway.send_text(PROBE);
    EXPECT_TRUE(is_probe(co_await channel.incoming.receive()));
    co_await expect_normal_close(gateway, channel);
  });
  EXPECT_TRUE(warnings().empty());
}

// Without a Close, and without TLS's close_notify either.
TEST_F(WebSocketTransport, ASilentGatewayOverTlsIsDroppedToo) {
  run([&]() -> awaitable<void> { co_await drop_silent_gateway(true); });
  expect_dropped_as_silent("6000");
}

}  // namespace
}  // namespace tessild::runtime
