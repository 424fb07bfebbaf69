#include "runtime/corked_stream.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace tessild::runtime {
namespace {

namespace asio = boost::asio;
using boost::beast::error_code;

// The layer below: keeps what each write took, taking at most `at_most`
// bytes a write, or fails the writes with `fail`; a teardown is kept as
// kTeardown. Notes whether each write could be cancelled.
struct RecordingLayer {
  using executor_type = asio::io_context::executor_type;

  explicit RecordingLayer(asio::io_context& context) : io(&context) {}
  executor_type get_executor() { return io->get_executor(); }

  template <class ConstBufferSequence, class WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return asio::async_initiate<WriteToken, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBufferSequence& b) {
          cancellable.push_back(asio::get_associated_cancellation_slot(handler).is_connected());
          error_code ec = fail.value_or(error_code{});
          std::size_t n = 0;
          if (!ec) {
            std::string taken(std::min(asio::buffer_size(b), at_most), '\0');
            n = asio::buffer_copy(asio::buffer(taken), b);
            writes.push_back(std::move(taken));
          }
          asio::post(*io, boost::beast::bind_handler(std::move(handler), ec, n));
        },
        token, buffers);
  }

  asio::io_context* io;
  std::vector<std::string> writes;
  std::vector<bool> cancellable;
  std::size_t at_most = std::size_t(-1);
  std::optional<error_code> fail;
};

constexpr const char* kTeardown = "<teardown>";

template <class Handler>
void async_teardown(boost::beast::role_type, RecordingLayer& layer, Handler&& handler) {
  layer.writes.push_back(kTeardown);
  asio::post(*layer.io, boost::beast::bind_handler(std::forward<Handler>(handler), error_code{}));
}

struct WriteOutcome {
  error_code ec;
  std::size_t n = 0;
};

// One write through the layer, run to its end; it never ends inside the
// call that starts it.
WriteOutcome write_through(asio::io_context& io, CorkedStream<RecordingLayer>& stream,
                           const std::string& bytes, bool corked) {
  stream.cork(corked);
  std::optional<WriteOutcome> outcome;
  stream.async_write_some(asio::buffer(bytes), [&](error_code ec, std::size_t n) {
    outcome = WriteOutcome{ec, n};
  });
  EXPECT_FALSE(outcome) << "completed inside the call";
  io.restart();
  io.run();
  EXPECT_TRUE(outcome);
  return outcome.value_or(WriteOutcome{asio::error::operation_aborted, 0});
}

std::string written_beneath(const CorkedStream<RecordingLayer>& stream) {
  std::string all;
  for (const auto& w : stream.next_layer().writes) all += w;
  return all;
}

constexpr std::size_t kHeldLimit = CorkedStream<RecordingLayer>::kMaxHeldBytes;

TEST(CorkedStream, HeldWritesLeaveInOrderAheadOfTheNextWriteThatIsNot) {
  struct Step {
    bool corked;
    std::size_t size;
  };

  struct Case {
    const char* name;
    std::vector<Step> steps;
    // How much has gone to the layer below once each write is done.
    std::vector<std::size_t> gone_beneath;
  };
  constexpr std::size_t half = kHeldLimit / 2;
  const Case cases[] = {
      {"a lone write goes straight through", {{false, 100}}, {100}},
      {"uncorked writes leave one by one", {{false, 5}, {false, 6}}, {5, 11}},
      {"held writes leave with the next uncorked one",
       {{true, 10}, {true, 20}, {false, 30}},
       {0, 0, 60}},
      {"a write past the limit carries what is held",
       {{true, half + 1}, {true, half}, {false, 1}},
       {0, kHeldLimit + 1, kHeldLimit + 2}},
      {"a write larger than the limit is not held",
       {{true, kHeldLimit + 1}, {false, 1}},
       {kHeldLimit + 1, kHeldLimit + 2}},
      {"exactly the limit is held",
       {{true, half}, {true, half}, {false, 3}},
       {0, 0, kHeldLimit + 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    CorkedStream<RecordingLayer> stream{io};
    std::string sent;
    std::vector<std::size_t> gone;
    char fill = 'a';
    for (const auto& step : c.steps) {
      std::string bytes(step.size, fill++);
      sent += bytes;
      auto outcome = write_through(io, stream, bytes, step.corked);
      EXPECT_FALSE(outcome.ec);
      EXPECT_EQ(outcome.n, step.size);  // its own bytes, not what it carried
      gone.push_back(written_beneath(stream).size());
    }
    EXPECT_EQ(gone, c.gone_beneath);
    EXPECT_TRUE(written_beneath(stream) == sent);
    EXPECT_EQ(stream.held_bytes(), 0u);
  }
  // Held writes and the one that carries them take one write below.
  asio::io_context io;
  CorkedStream<RecordingLayer> stream{io};
  for (bool corked : {true, true, false}) (void)write_through(io, stream, "abc", corked);
  EXPECT_EQ(stream.next_layer().writes.size(), 1u);
}

TEST(CorkedStream, HeldBytesAllLeaveWhenTheLayerBelowTakesLittleAtATime) {
  asio::io_context io;
  CorkedStream<RecordingLayer> stream{io};
  stream.next_layer().at_most = 1000;
  const std::string held(3000, 'h'), last(2500, 'l');
  EXPECT_EQ(write_through(io, stream, held, true).n, held.size());
  EXPECT_TRUE(stream.next_layer().writes.empty());
  auto outcome = write_through(io, stream, last, false);
  EXPECT_FALSE(outcome.ec);
  EXPECT_EQ(outcome.n, last.size());
  EXPECT_TRUE(written_beneath(stream) == held + last);
}

// The write that carries held bytes reports the failure, so the writer
// learns that what it was told had left did not.
TEST(CorkedStream, AFailureBelowReachesTheWriteThatCarriesHeldBytes) {
  asio::io_context io;
  CorkedStream<RecordingLayer> stream{io};
  EXPECT_FALSE(write_through(io, stream, "held", true).ec);
  stream.next_layer().fail = asio::error::broken_pipe;
  auto outcome = write_through(io, stream, "next", false);
  EXPECT_EQ(outcome.ec, asio::error::broken_pipe);
  EXPECT_EQ(outcome.n, 0u);
  EXPECT_EQ(stream.held_bytes(), 0u);
}

// Beast writes a Close it answers from a read and tears the stream down
// at once; a Close held then would never leave, nor what is held with it.
// After a Close of Beast's own, which the owner did not ask for, the rest
// of the teardown is the owner's: the peer may still be sending.
TEST(CorkedStream, ATeardownSendsWhatIsHeldFirst) {
  struct Case {
    const char* name;
    bool asked;
    std::vector<std::string> held;
    std::vector<std::string> beneath;
  };
  const Case cases[] = {
      {"nothing held", true, {}, {kTeardown}},
      {"held writes", true, {"text", "close"}, {"textclose", kTeardown}},
      {"nothing held, a close not asked for", false, {}, {}},
      {"held writes, a close not asked for", false, {"text", "close"}, {"textclose"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    CorkedStream<RecordingLayer> stream{io};
    if (c.asked) stream.close_asked();
    for (const auto& bytes : c.held) EXPECT_FALSE(write_through(io, stream, bytes, true).ec);
    std::optional<error_code> done;
    using boost::beast::websocket::async_teardown;
    async_teardown(boost::beast::role_type::client, stream, [&](error_code ec) { done = ec; });
    EXPECT_FALSE(done) << "completed inside the call";
    io.restart();
    io.run();
    ASSERT_TRUE(done);
    EXPECT_FALSE(*done);
    EXPECT_EQ(stream.next_layer().writes, c.beneath);
    EXPECT_EQ(stream.held_bytes(), 0u);
    EXPECT_EQ(stream.teardown_left(), !c.asked);
  }
}

// Beast's writes can be cancelled through the slot of their handler; the
// write that carries held bytes keeps it.
TEST(CorkedStream, EveryWriteBelowKeepsTheCallersCancellationSlot) {
  asio::io_context io;
  CorkedStream<RecordingLayer> stream{io};
  asio::cancellation_signal signal;
  for (bool corked : {false, true, false}) {
    stream.cork(corked);
    stream.async_write_some(
        asio::buffer("abc", 3),
        asio::bind_cancellation_slot(signal.slot(), [](error_code, std::size_t) {}));
    io.restart();
    io.run();
  }
  EXPECT_EQ(stream.next_layer().cancellable, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace tessild::runtime
