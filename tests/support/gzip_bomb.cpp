/*
 * Builds gzip data by streaming: gzip_stream pulls at most 1 MiB per step from a callback, so the
 * zeros never sit in memory whole, and gzip_bomb feeds it zeros first, then its own output once
 * per further layer.
 */
#include "support/gzip_bomb.hpp"

#include <zlib.h>

#include <algorithm>
#include <string_view>

namespace tessild::test_support {
namespace {

// Codes `size` bytes taken from `next(piece)` in steps, without holding them.
template <class Next>
std::string gzip_stream(std::size_t size, Next next) {
  z_stream z{};
  // 15 is the largest window, and adding 16 asks zlib for a gzip header and trailer.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out;
  char buffer[64 * 1024];
  int rc = Z_OK;
  for (std::size_t left = size; rc != Z_STREAM_END;) {
    const std::string_view piece = next(std::min<std::size_t>(left, 1 << 20));
    left -= piece.size();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    // A full buffer means deflate may hold more output, so it is called again before new input is
    // fetched.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string gzip_bomb(std::size_t zeros, int layers) {
  static const std::string kZeros(1 << 20, '\0');
  std::string coded =
      gzip_stream(zeros, [](std::size_t n) { return std::string_view(kZeros).substr(0, n); });
  for (int layer = 1; layer < layers; ++layer) {
    std::size_t at = 0;
    const std::string inner = std::move(coded);
    coded = gzip_stream(inner.size(), [&](std::size_t n) {
      auto piece = std::string_view(inner).substr(at, n);
      at += n;
      return piece;
    });
  }
  return coded;
}

}  // namespace tessild::test_support
