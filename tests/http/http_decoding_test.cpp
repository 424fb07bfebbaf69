// Coded answers that decode to far more than was sent: what decodes is
// counted against the reader's limit as it comes, and codings stacked on
// each other are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "http/client.hpp"
#include "support/gzip_bomb.hpp"
#include "support/real_time.hpp"
#include "support/zip_archive.hpp"

namespace tessild::http {
namespace {

using namespace test_support;
namespace asio = boost::asio;

// 256 MiB of zeros against an 8 MiB limit: the decoded body is 32 times what the reader takes.
constexpr std::size_t kZeros = std::size_t{256} << 20;
constexpr std::size_t kLimit = std::size_t{8} << 20;

// Gives the number on the first line that starts with `name`, or 0 if there is none. Pass the
// colon too: stoul skips the blanks after it and stops at the unit.
std::size_t status_kib(std::string_view name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name)) return std::stoul(line.substr(name.size()));
  return 0;
}

// Made once: a quarter gigabyte takes a while to code.
Json bomb_rules() {
  // Built on the first call and copied out on later ones, so the tests share one round of coding.
  static const Json rules = [] {
    auto rule = [](const char* path, const char* coding, int layers) {
      return Json{{"path", path},
                  {"headers", {{"content-encoding", coding}}},
                  {"body_b64", test_support::base64(test_support::gzip_bomb(kZeros, layers))}};
    };
    return Json::array({rule("/bomb", "gzip", 1), rule("/stacked", "gzip, gzip", 2)});
  }();
  return rules;
}

class HttpDecoding : public ::testing::Test {
 protected:
  HttpDecoding() : fake_(start_fake(bomb_rules())) {}
  asio::io_context io_;
  Client client_{{.clock = async::real_clock()}};
  FakeService fake_;
};

TEST_F(HttpDecoding, ABombFailsAtTheLimitHoldingLittleMore) {
  struct Case {
    const char* path;
    Error::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"/bomb", Error::Kind::TooLarge, "the answer is larger than 8 MiB"},
      {"/stacked", Error::Kind::Decode,
       "could not decode the answer from " + fake_.url("/stacked") +
           ": the content encoding \"gzip, gzip\" stacks codings; only one is undone"},
  };
  for (const auto& c : cases) {
    // The temporary stream is flushed and closed at the end of this statement, so the peak is
    // reset before VmRSS is read. Without the reset, the peak from making the bombs could count as
    // growth here.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts over from here
    const std::size_t before = status_kib("VmRSS:");
    auto response = run(io_, client_.send(Request::get(fake_.url(c.path))));
    // Both heads arrive without an error, even the one with stacked codings; the failure shows
    // only when the body is read.
    ASSERT_TRUE(response) << response.error().what();
    auto body = run(io_, response->read_all(kLimit));
    ASSERT_FALSE(body) << c.path << " read " << body->size() << " bytes";
    EXPECT_EQ(body.error().kind(), c.kind) << c.path;
    EXPECT_EQ(body.error().what(), c.text);
    const std::size_t grew = (status_kib("VmHWM:") - before) * 1024;
#if !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)  // their allocators keep what was freed
    // Growth must stay under 16 MiB, the limit plus 8 MiB of slack, where holding the decoded body
    // would take 256 MiB.
    EXPECT_LT(grew, kLimit + (8u << 20)) << c.path;
#endif
    (void)grew;
  }
}

TEST_F(HttpDecoding, ACodedBodyComesInBoundedPieces) {
  auto response = run(io_, client_.send(Request::get(fake_.url("/bomb"))));
  ASSERT_TRUE(response);
  std::size_t taken = 0;
  // Stops at 32 MiB of the 256, so neither an error nor the end may come first.
  while (taken < (32u << 20)) {
    auto chunk = run(io_, response->next_chunk());
    ASSERT_TRUE(chunk && *chunk) << "ended after " << taken;
    ASSERT_FALSE((*chunk)->empty());
    ASSERT_LE((*chunk)->size(), Response::kDecodedPieceBytes);
    taken += (*chunk)->size();
  }
}

}  // namespace
}  // namespace tessild::http
