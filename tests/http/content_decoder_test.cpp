/*
 * Checks the content decoder against streams that zlib makes on the spot: round trips under
 * several chunkings, damaged and truncated data, refused codings and the bound on one call's
 * output. Most cases go through decode, which cuts the body into pieces, has decode_piece drain
 * each one and then calls finish. The last test drives the decoder by hand, because it stops
 * partway through the stream.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include "http/content_decoder.hpp"
#include "support/gzip_bomb.hpp"

namespace tessild::http {
namespace {

// window_bits: 15 + 16 gzip, 15 zlib, -15 raw deflate.
std::string deflate_with(std::string_view bytes, int window_bits) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // The single Z_FINISH call below can complete the stream only if all the output fits, so the
  // buffer starts at zlib's upper bound and is cut to total_out afterwards.
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// 46,890 bytes of text, so at 1,000 bytes a call the output takes at least 47 calls.
const std::string kText = [] {
  std::string s;
  for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i) + " of the answer\n";
  return s;
}();

// Hands one piece of input to the decoder, `max_out` at a time, until it
// is used and nothing is pending; every call keeps to `max_out`.
std::expected<void, std::string> decode_piece(ContentDecoder& decoder, std::string_view in,
                                              std::string& out, std::size_t max_out) {
  // Input may be used up while output is still held back, so the loop also runs on pending() with
  // an empty view.
  do {
    const std::size_t before = out.size();
    auto used = decoder.decode(in, out, max_out);
    if (!used) return std::unexpected(used.error().what());
    // out collects over all calls, so only its growth in this one is measured.
    if (out.size() - before > max_out) return std::unexpected("wrote more than it may");
    in.remove_prefix(*used);
  } while (!in.empty() || decoder.pending());
  return {};
}

// Feeds the bytes in pieces of `step` and finishes.
std::expected<std::string, std::string> decode(std::string_view coding, std::string_view bytes,
                                               std::size_t step, std::size_t max_out = 1000) {
  auto decoder = ContentDecoder::for_encoding(coding);
  if (!decoder) return std::unexpected(decoder.error().what());
  std::string out;
  // An empty body skips this loop and reaches finish() directly.
  for (std::size_t at = 0; at < bytes.size(); at += step)
    if (auto r = decode_piece(*decoder, bytes.substr(at, step), out, max_out); !r)
      return std::unexpected(r.error());
  // A stream that stops early shows no error while it is fed; finish() is what reports it.
  if (auto r = decoder->finish(); !r) return std::unexpected(r.error().what());
  return out;
}

TEST(ContentDecoder, UndoesEachCodingWhateverTheChunking) {
  struct Case {
    const char* coding;
    std::string bytes;
    std::string text;
  };
  std::string gz = deflate_with(kText, 15 + 16);
  Case cases[] = {
      {"identity", kText, kText},
      {"gzip", gz, kText},
      {"x-gzip", gz, kText},
      {"GZIP", gz, kText},
      {"deflate", deflate_with(kText, 15), kText},
      {"deflate", deflate_with(kText, -15), kText},
      {"gzip", gz + deflate_with("and more", 15 + 16), kText + "and more"},
      {"gzip", gz + std::string(8, '\0'), kText},  // padding after the member
      {"identity, gzip", gz, kText},
      {"gzip", "", ""},  // no body, as for a HEAD or 204 answer
  };
  for (const auto& c : cases)
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      // Step 7 also allows just one output byte a call, so the decoder has to pause and resume in
      // the middle of its output; the other steps use 1000.
      auto got = decode(c.coding, c.bytes, step, step == 7 ? 1 : 1000);
      ASSERT_TRUE(got) << c.coding << " step " << step << ": " << got.error();
      EXPECT_EQ(*got, c.text) << c.coding << " step " << step;
    }
}

TEST(ContentDecoder, BadDataIsAnErrorNeverAShortBody) {
  std::string gz = deflate_with(kText, 15 + 16);
  std::string corrupt = gz;
  // Damages two bytes in the middle, away from the gzip header and trailer, so the error comes
  // from inside the data.
  corrupt[corrupt.size() / 2] ^= 0x55;
  corrupt[corrupt.size() / 2 + 1] ^= 0x55;
  auto broken = decode("gzip", corrupt, 64);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("the gzip data is corrupt")) << broken.error();

  // The gzip trailer is 8 bytes, so dropping 10 also cuts into the compressed data.
  auto cut = decode("gzip", std::string_view(gz).substr(0, gz.size() - 10), 64);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "the gzip data ends early");

  auto not_gzip = decode("gzip", "plain text, not gzip", 64);
  EXPECT_FALSE(not_gzip);

  // "x" is 0x78, a common first byte of the two-byte zlib header, so the body ends before its form
  // is settled.
  auto lone_byte = decode("deflate", "x", 64);
  EXPECT_FALSE(lone_byte);

  auto unknown = ContentDecoder::for_encoding("br");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().what(), "the content encoding \"br\" is not supported");
  EXPECT_EQ(unknown.error().kind(), Error::Kind::Decode);
}

TEST(ContentDecoder, TwoCodingsStackedAreRefused) {
  for (const char* coding :
       {"gzip, gzip", "deflate, gzip", "gzip,deflate", " x-gzip ,identity, gzip"}) {
    auto stacked = ContentDecoder::for_encoding(coding);
    ASSERT_FALSE(stacked) << coding;
    // The message quotes the header value without its leading space but keeps the inner spacing.
    EXPECT_EQ(stacked.error().what(),
              "the content encoding \"" +
                  std::string(std::string_view(coding).substr(coding[0] == ' ' ? 1 : 0)) +
                  "\" stacks codings; only one is undone");
  }
}

// A quarter gigabyte from a quarter megabyte: no call makes more than it is allowed, so the
// caller can stop at its limit with nothing more held.
TEST(ContentDecoder, EachCallMakesAtMostItsShare) {
  constexpr std::size_t kZeros = std::size_t{256} << 20;
  const std::string bomb = test_support::gzip_bomb(kZeros);
  ASSERT_LT(bomb.size(), kZeros / 500);
  auto decoder = ContentDecoder::for_encoding("gzip");
  ASSERT_TRUE(decoder);
  constexpr std::size_t kShare = 256 * 1024;
  std::string_view in = bomb;
  std::size_t calls = 0, made = 0;
  // Stops at 32 MiB of the 256 MiB, which is 128 calls of 256 KiB.
  for (; made < (32u << 20); ++calls) {
    std::string out;
    auto used = decoder->decode(in, out, kShare);
    ASSERT_TRUE(used) << used.error().what();
    ASSERT_LE(out.size(), kShare);
    ASSERT_EQ(out.find_first_not_of('\0'), std::string::npos);
    made += out.size();
    in.remove_prefix(*used);
    // With most of the zeros still to come, a call that fills its share must say that more is
    // waiting.
    ASSERT_TRUE(decoder->pending());
  }
  // Holds only if no call fell short of its share.
  EXPECT_EQ(made, calls * kShare);
  // Most of the input is still to come: decoding goes no further than asked.
  EXPECT_GT(in.size(), bomb.size() / 2);
}

}  // namespace
}  // namespace tessild::http
