/*
 * Compresses a known text with zlib and checks that ContentDecoder gives it back whole however the
 * bytes are split. Each body made by deflate_with goes through decode, which creates one decoder,
 * feeds it the pieces and then finishes it, and passes on an error from any of these steps. The
 * failure test cuts or damages the same gzip body and expects an error instead of partial text.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include "api/http/content_decoder.hpp"

namespace tessild::api::http {
namespace {

// window_bits: 15 + 16 gzip, 15 zlib, -15 raw deflate.
std::string deflate_with(std::string_view bytes, int window_bits) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound covers the whole output, so one deflate call with Z_FINISH is enough and no loop
  // is needed; the resize below trims to the bytes really written.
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

const std::string kText = [] {
  std::string s;
  for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i) + " of the answer\n";
  return s;
}();

// Feeds the bytes in pieces of `step` and finishes.
std::expected<std::string, std::string> decode(std::string_view coding, std::string_view bytes,
                                               std::size_t step) {
  auto decoder = ContentDecoder::for_encoding(coding);
  if (!decoder) return std::unexpected(decoder.error());
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += step)
    if (auto r = decoder->feed(bytes.substr(at, step), out); !r) return std::unexpected(r.error());
  if (auto r = decoder->finish(); !r) return std::unexpected(r.error());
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
      {"deflate, gzip", deflate_with(deflate_with(kText, 15), 15 + 16), kText},
      {"gzip", "", ""},  // no body, as for a HEAD or 204 answer
  };
  // A step of 1 splits even the headers, and 1 << 20 exceeds every body, so each goes in one
  // piece. The empty body is never fed, only finished.
  for (const auto& c : cases)
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      auto got = decode(c.coding, c.bytes, step);
      ASSERT_TRUE(got) << c.coding << " step " << step << ": " << got.error();
      EXPECT_EQ(*got, c.text) << c.coding << " step " << step;
    }
}

TEST(ContentDecoder, BadDataIsAnErrorNeverAShortBody) {
  std::string gz = deflate_with(kText, 15 + 16);
  std::string corrupt = gz;
  corrupt[corrupt.size() / 2] ^= 0x55;
  corrupt[corrupt.size() / 2 + 1] ^= 0x55;
  auto broken = decode("gzip", corrupt, 64);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("the gzip data is corrupt")) << broken.error();

  // The gzip trailer is 8 bytes, so dropping 10 also loses the end of the compressed data. No byte
  // fed is wrong; only finishing shows the fault.
  auto cut = decode("gzip", std::string_view(gz).substr(0, gz.size() - 10), 64);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "the gzip data ends early");

  auto not_gzip = decode("gzip", "plain text, not gzip", 64);
  EXPECT_FALSE(not_gzip);

  // The letter x is 0x78, a usual first byte of a zlib header, whose second byte never comes.
  auto lone_byte = decode("deflate", "x", 64);
  EXPECT_FALSE(lone_byte);

  auto unknown = ContentDecoder::for_encoding("br");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "the content encoding \"br\" is not supported");
}

}  // namespace
}  // namespace tessild::api::http
