/*
 * Exercises the two pumps behind open_runtime_channel: one moves messages from the outgoing queue
 * to an OutgoingPort, the other from an IncomingPort to the incoming queue. The tests play the
 * transport with a fake port or a queue fed by hand, and sleep on the test's clock where a pump
 * has to run before the outcome is checked. A pump holds its port while it runs, so a destroyed
 * port or a closed transport queue is the sign that it has ended.
 */
#include "runtime/channel.hpp"

#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/async_support.hpp"
#include "base/log.hpp"
#include "support/log_capture.hpp"

namespace tessild::runtime {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using async::testing::VirtualTime;

FromRuntimeMessage event(std::string name) {
  return Event{records::RuntimeEvent::other(std::move(name))};
}

// Throws std::bad_variant_access for anything but an Event, so RecordingPort suits only messages
// such as event() makes.
std::string name_of(const FromRuntimeMessage& m) {
  return std::string(std::get<Event>(m).event.name());
}

// Takes messages until it has taken `accepts`, then refuses every one.
struct RecordingPort final : OutgoingPort {
  // Kept apart from the port and shared with the test, because the port is handed to the channel
  // and may be destroyed before the test looks.
  struct Seen {
    std::vector<std::string> sent;
    int refused = 0;
    bool destroyed = false;
  };
  RecordingPort(std::shared_ptr<Seen> s, std::size_t a) : seen(std::move(s)), accepts(a) {}
  ~RecordingPort() override { seen->destroyed = true; }
  awaitable<Status> send(FromRuntimeMessage message) override {
    if (seen->sent.size() == accepts) {
      ++seen->refused;
      co_return fail("the transport is gone");
    }
    seen->sent.push_back(name_of(message));
    co_return Status{};
  }
  std::shared_ptr<Seen> seen;
  std::size_t accepts;
};

struct NeverIncoming final : IncomingPort {
  awaitable<std::optional<ToRuntimeMessage>> receive() override {
    // The sender has to stay alive in the suspended coroutine: dropping it would end the queue,
    // and the receive with it.
    auto [tx, rx] = async::make_queue<ToRuntimeMessage>();
    co_return co_await rx.receive();  // a sender that never sends
  }
};

// A channel whose transport side the test feeds by hand.
struct FedChannel {
  // Optional so that a test can end the transport by resetting it.
  std::optional<async::Sender<ToRuntimeMessage>> transport;
  RuntimeChannel channel;
};

FedChannel fed_channel(const boost::asio::any_io_executor& ex) {
  auto [tx, rx] = async::make_queue<ToRuntimeMessage>();
  auto channel = open_runtime_channel(
      ex, std::make_unique<RecordingPort>(std::make_shared<RecordingPort::Seen>(), 100),
      std::make_unique<QueueIncomingPort>(std::move(rx)));
  return {std::move(tx), std::move(channel)};
}

TEST(RuntimeChannel, OutboundPumpSendsInOrderAndEndsWithTheQueue) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto seen = std::make_shared<RecordingPort::Seen>();
    auto channel =
        open_runtime_channel(vt.ctx.get_executor(), std::make_unique<RecordingPort>(seen, 100),
                             std::make_unique<NeverIncoming>());
    // These sends only queue. The sender is dropped right after them, which shows that queued
    // messages still go out before the pump ends.
    for (auto name : {"a", "b", "c"}) EXPECT_TRUE(channel.outgoing.send(event(name)));
    { auto dropped = std::move(channel.outgoing); }
    co_await vt.clock.sleep_for(1s);
    EXPECT_EQ(seen->sent, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(seen->destroyed);
  });
}

TEST(RuntimeChannel, ARefusingPortEndsTheOutboundPumpSilently) {
  test_support::ScopedCapture capture;
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto seen = std::make_shared<RecordingPort::Seen>();
    auto channel =
        open_runtime_channel(vt.ctx.get_executor(), std::make_unique<RecordingPort>(seen, 1),
                             std::make_unique<NeverIncoming>());
    EXPECT_TRUE(channel.outgoing.send(event("taken")));
    EXPECT_TRUE(channel.outgoing.send(event("refused")));
    EXPECT_TRUE(channel.outgoing.send(event("never offered")));
    co_await vt.clock.sleep_for(1s);
    EXPECT_EQ(seen->sent, std::vector<std::string>{"taken"});
    // The port takes one message, so the second is refused and ends the pump; the third is never
    // offered, or this count would be 2.
    EXPECT_EQ(seen->refused, 1);
    EXPECT_TRUE(seen->destroyed);
    EXPECT_TRUE(channel.outgoing.is_closed());
    EXPECT_FALSE(channel.outgoing.send(event("late")));
  });
  EXPECT_TRUE(capture.sink().records().empty());
}

TEST(RuntimeChannel, InboundPumpEndsAtItsNextMessageOnceIncomingIsDropped) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [transport, channel] = fed_channel(vt.ctx.get_executor());
    EXPECT_TRUE(transport->send(ModelProbeRequest{}));
    auto first = co_await channel.incoming.receive();
    EXPECT_TRUE(first && std::holds_alternative<ModelProbeRequest>(*first));

    { auto dropped = std::move(channel.incoming); }
    co_await vt.clock.sleep_for(1s);
    // Nothing to deliver yet, so the pump still holds its port.
    EXPECT_FALSE(transport->is_closed());
    // The pump finds out that its receiver is gone only when it has something to deliver, so this
    // message is still accepted and then brings the pump to its end.
    EXPECT_TRUE(transport->send(ModelProbeRequest{}));
    co_await vt.clock.sleep_for(1s);
    EXPECT_TRUE(transport->is_closed());
  });
}

TEST(RuntimeChannel, IncomingEndsWhenTheTransportEnds) {
  VirtualTime vt;
  vt.run([&]() -> awaitable<void> {
    auto [transport, channel] = fed_channel(vt.ctx.get_executor());
    EXPECT_TRUE(transport->send(ModelProbeRequest{}));
    transport.reset();
    // The message sent before the reset still arrives; only the receive after it comes back empty.
    EXPECT_TRUE(co_await channel.incoming.receive());
    EXPECT_FALSE(co_await channel.incoming.receive());
  });
}

}  // namespace
}  // namespace tessild::runtime
