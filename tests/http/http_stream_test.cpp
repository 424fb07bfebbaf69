// Answer bodies read as a stream of chunks.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/async/cancel.hpp"
#include "base/async/select.hpp"
#include "http/client.hpp"
#include "platform/memory.hpp"
#include "support/real_time.hpp"

namespace tessild::http {
namespace {

using namespace test_support;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// The fake's "fill" body.
std::string filled(std::size_t n) {
  // Byte i is the letter i % 26, so byte 25 is 'z' and byte 26 is 'a' again. Comparing with this
  // string shows swapped pieces as well as a wrong length.
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class HttpStream : public ::testing::Test {
 protected:
  asio::io_context io_;
  Client client_{{.clock = async::real_clock()}};
};

TEST_F(HttpStream, ChunksComeInOrderAndTheEndStays) {
  auto fake = start_fake(Json::array({Json{{"chunks", {"one ", "two ", "three"}}}}));
  auto response = run(io_, client_.send(Request::get(fake.url("/s"))));
  ASSERT_TRUE(response);
  std::string body;
  // A chunk has three outcomes: an error, an empty optional for the end of the body, or bytes to
  // append.
  for (;;) {
    auto chunk = run(io_, response->next_chunk());
    ASSERT_TRUE(chunk) << chunk.error().what();
    if (!*chunk) break;
    body += **chunk;
  }
  EXPECT_EQ(body, "one two three");
  // Reading past the end gives the end again, not an error.
  auto after = run(io_, response->next_chunk());
  EXPECT_TRUE(after && !*after);
}

TEST_F(HttpStream, AChunkBranchThatLosesASelectLosesNoByte) {
  const std::size_t size = 4 << 20;
  auto fake = start_fake(Json::array({Json{{"fill", size}}}));
  auto response = run(io_, client_.send(Request::get(fake.url("/s"))));
  ASSERT_TRUE(response);
  // Cancelled before the loop starts, so this branch is ready on every turn and the chunk branch
  // keeps being dropped partway.
  async::CancellationToken always;
  always.cancel();
  std::string body;
  int chunk_wins = 0, other_wins = 0;
  // The lambda is called in place and its closure lives until run returns, so the coroutine's
  // captures stay valid throughout.
  auto ok = run(io_, [&]() -> asio::awaitable<bool> {
    for (;;) {
      // Each turn makes a new chunk branch. Bytes that arrived while an earlier one lost must come
      // out of a later one, or the body compared below has a gap.
      auto r = co_await async::select(always.cancelled(), response->chunk_branch());
      if (r.index() == 0) {
        ++other_wins;
        continue;
      }
      auto chunk = std::get<1>(std::move(r));
      if (!chunk) co_return false;
      if (!*chunk) co_return true;
      body += **chunk;
      ++chunk_wins;
    }
  }());
  ASSERT_TRUE(ok);
  EXPECT_TRUE(body == filled(size)) << "got " << body.size() << " bytes";
  // Both sides must have won at least once; otherwise the body check would say nothing about a
  // branch that loses.
  EXPECT_GT(chunk_wins, 0);
  EXPECT_GT(other_wins, 0);
}

TEST_F(HttpStream, AnUnreadBodyPausesTheTransferUntilItIsTaken) {
  // More than the socket buffers of both ends hold.
  const std::size_t size = 24 << 20;
  auto fake = start_fake(Json::array({Json{{"fill", size}}}));
  Client client(ClientOptions{.clock = async::real_clock(), .pause_threshold = 256 << 10});
  auto response = run(io_, client.send(Request::get(fake.url("/s"))));
  ASSERT_TRUE(response);
  // Nobody reads the body here, so the client's buffer fills up to its threshold and the transfer
  // stops by itself.
  ASSERT_TRUE(run_until(io_, [&] { return response->paused(); }));
  // The buffer may pass the 256 KiB threshold by up to 64 KiB, so 320 KiB is the most it may hold
  // out of 24 MiB.
  EXPECT_LE(response->buffered_bytes(), (256u << 10) + (64u << 10));
  EXPECT_TRUE(fake.events("answered").empty()) << "the fake wrote the whole body";

  // Taking the buffered bytes has to resume the transfer; if it stayed paused, this read would
  // never reach the end.
  auto body = run(io_, response->read_all());
  ASSERT_TRUE(body) << body.error().what();
  EXPECT_TRUE(*body == filled(size)) << "got " << body->size() << " bytes";
  auto answered = fake.wait_for_event("answered");
  ASSERT_TRUE(answered);
  // The count must exceed the body alone, since an answer carries its head as well.
  EXPECT_GT((*answered)["bytes"].get<std::size_t>(), size);
}

// Pieces as large as the allocator's large-block bound would each take
// fresh pages; a fast body still comes whole and in order.
TEST_F(HttpStream, AFastBodyComesInPiecesBelowTheLargeBlockBound) {
  const std::size_t size = 24 << 20;
  auto fake = start_fake(Json::array({Json{{"fill", size}}}));
  auto response = run(io_, client_.send(Request::get(fake.url("/s"))));
  ASSERT_TRUE(response);
  // Paused with the socket buffers full: the next read gathers all it can.
  ASSERT_TRUE(run_until(io_, [&] { return response->paused(); }));
  std::string body;
  std::size_t largest = 0;
  for (;;) {
    auto chunk = run(io_, response->next_chunk());
    ASSERT_TRUE(chunk) << chunk.error().what();
    if (!*chunk) break;
    // The largest single piece is what counts: one piece at or over the bound fails the test, even
    // if the body is whole.
    largest = std::max(largest, (*chunk)->size());
    body += **chunk;
  }
  EXPECT_TRUE(body == filled(size)) << "got " << body.size() << " bytes";
  EXPECT_LT(largest, platform::kLargeBlockBytes);
}

TEST_F(HttpStream, DroppingAResponseClosesItsConnection) {
  auto fake = start_fake(Json::array({Json{{"fill", 24 << 20}}}));
  auto response = run(io_, client_.send(Request::get(fake.url("/s"))));
  ASSERT_TRUE(response);
  ASSERT_TRUE(run_until(io_, [&] { return response->paused(); }));
  // Assigning an error destroys the response held in `response`. Most of its body is still unsent,
  // so the connection has to be closed rather than read to its end.
  response = std::unexpected(Error(Error::Kind::Transfer, "dropped"));
  EXPECT_TRUE(run_until(io_, [&] {
    // A wait of 0 ms only looks at what is logged already, which leaves run_until free to keep the
    // context running between looks.
    return fake.wait_for([](const Json& j) { return j["event"] == "closed"; }, 0ms).has_value();
  }));
  EXPECT_TRUE(fake.events("answered").empty());
}

TEST_F(HttpStream, ABodyLargerThanTheCallerTakesFails) {
  // Both failing bodies are 2049 bytes, one over the limit. The first declares its length; the
  // second sends 1024 bytes that fit and then 1025 that do not. The third is exactly 2048 and must
  // pass.
  auto fake = start_fake(Json::array({
      Json{{"path", "/declared"}, {"fill", 2049}},
      Json{{"path", "/chunked"}, {"chunks", {std::string(1024, 'x'), std::string(1025, 'y')}}},
      Json{{"path", "/exact"}, {"fill", 2048}},
  }));
  for (const char* path : {"/declared", "/chunked"}) {
    auto response = run(io_, client_.send(Request::get(fake.url(path))));
    ASSERT_TRUE(response);
    auto body = run(io_, response->read_all(2048));
    ASSERT_FALSE(body) << path;
    EXPECT_EQ(body.error().kind(), Error::Kind::TooLarge);
    EXPECT_EQ(body.error().what(), "the answer is larger than 2 KiB");
  }
  auto exact = run(io_, client_.send(Request::get(fake.url("/exact"))));
  ASSERT_TRUE(exact);
  // A failed read would turn into an empty string here and miss the expected size.
  EXPECT_EQ(run(io_, exact->read_all(2048)).value_or("").size(), 2048u);
}

TEST_F(HttpStream, ABodilessAnswerReadsEmptyWhateverLengthItDeclares) {
  auto fake = start_fake(Json::array({
      Json{{"method", "HEAD"}, {"fill", 5000}},
      Json{{"raw", "HTTP/1.1 304 Not Modified\r\ncontent-length: 5000\r\n\r\n"}},
  }));
  auto head = Request::get(fake.url("/s"));
  head.method = "HEAD";
  // The GET falls through to the second rule, as the first one takes HEAD only.
  for (const auto& request : {head, Request::get(fake.url("/s"))}) {
    auto response = run(io_, client_.send(request));
    ASSERT_TRUE(response) << response.error().what();
    EXPECT_EQ(response->headers().get("content-length"), "5000");
    // The declared 5000 bytes are over this limit of 2048, so the read would fail if the header
    // were believed for an answer that has no body.
    auto body = run(io_, response->read_all(2048));
    ASSERT_TRUE(body) << request.method << ": " << body.error().what();
    EXPECT_EQ(*body, "");
  }
}

// A head line loses SP and HT at its start, those and its line break at its
// end; a line that starts with a blank continues the one before.
TEST_F(HttpStream, TheHeadsLinesLoseBlanksAndLineBreaksOnly) {
  // Besides blanks around values, this head has a continued line, a blank before a colon and one
  // line that ends in a bare line feed.
  auto fake = start_fake(Json::array({Json{
      {"raw",
       "HTTP/1.1 200 OK\r\nx-a: \t one \t\r\nx-b: \fv\v\r\nx-c: two\r\n\t three\r\n"
       "x-d \t: four\ncontent-length: 0\r\n\r\n"},
  }}));
  auto response = run(io_, client_.send(Request::get(fake.url("/s"))));
  ASSERT_TRUE(response) << response.error().what();
  EXPECT_EQ(response->headers().get("x-a"), "one");
  // Form feed and vertical tab are neither SP nor HT, so they stay; a trim by isspace would empty
  // this value.
  EXPECT_EQ(response->headers().get("x-b"), "\fv\v");
  // The line break and the blanks that start the continuation become one space.
  EXPECT_EQ(response->headers().get("x-c"), "two three");
  EXPECT_EQ(response->headers().get("x-d"), "four");
}

}  // namespace
}  // namespace tessild::http
