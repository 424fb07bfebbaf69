// Fuzz target of the content decoder with its bounds: the first byte picks
// the coding and how much one call may make; the rest, fed in pieces, is
// the coded body. No call may make more than it was allowed, and a reader
// stops at its limit as the HTTP client's readers do.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/content_decoder.hpp"

namespace {

constexpr std::string_view kCodings[] = {"identity", "gzip", "deflate", "gzip, gzip"};
constexpr std::size_t kLimit = 64 * 1024;

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessild::http::ContentDecoder;
  if (size == 0) return 0;
  auto decoder = ContentDecoder::for_encoding(kCodings[data[0] & 3]);
  if (!decoder) return 0;
  const std::size_t share = std::size_t{16} << ((data[0] >> 2) % 13);
  const std::size_t piece = 1 + data[0] % 61;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t made = 0;
  while (!in.empty() || decoder->pending()) {
    std::string_view next = in.substr(0, piece);
    in.remove_prefix(next.size());
    do {
      std::string out;
      auto used = decoder->decode(next, out, share);
      if (!used) return 0;
      if (*used > next.size()) fail("used more than it was given");
      if (out.size() > share) fail("made more than its share");
      if (*used == 0 && out.empty() && !next.empty() && !decoder->pending())
        fail("took nothing and made nothing");
      next.remove_prefix(*used);
      made += out.size();
      if (made > kLimit) return 0;  // where a reader's limit stops it
    } while (!next.empty() || decoder->pending());
  }
  (void)decoder->finish();
  return 0;
}
