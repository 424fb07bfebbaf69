// Fuzz target of the server-sent-events parser: the first byte picks where
// the rest is cut into chunks; the events must be the same as for the whole
// text in one chunk, and no event may pass the parser's limit. A limit
// that one of the two meets (an unfinished line counts while it grows, so
// chunks may meet it sooner) ends the comparison: what came before must
// agree.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/sse.hpp"

namespace {

using tessild::http::SseEvent;
using tessild::http::SseParser;

constexpr std::size_t kMaxEvent = 256;

struct Outcome {
  std::vector<std::string> events;
  bool failed = false;
  bool operator==(const Outcome&) const = default;
};

Outcome parse(std::string_view text, unsigned cut_seed) {
  SseParser parser(kMaxEvent);
  Outcome out;
  auto sink = [&](const SseEvent& e) {
    // The limit holds for the bytes as sent; a byte that does not decode
    // becomes U+FFFD, three.
    if (e.data.size() > 3 * kMaxEvent) {
      std::fprintf(stderr, "an event of %zu bytes passed the limit\n", e.data.size());
      std::abort();
    }
    std::string shown(e.name);
    shown += '|';
    shown += e.data;
    shown += '|';
    shown += e.id;
    shown += '|';
    shown += e.retry ? std::to_string(*e.retry) : "-";
    out.events.push_back(std::move(shown));
  };
  // Chunk lengths from 1 to 16 in a pattern the seed picks; 0 means whole.
  for (std::size_t at = 0, k = 0; at < text.size() && !out.failed; ++k) {
    const std::size_t n = cut_seed == 0 ? text.size() : 1 + (cut_seed * (k + 1) * 7919) % 16;
    if (!parser.feed(text.substr(at, n), sink)) out.failed = true;
    at += n;
  }
  if (!out.failed) parser.finish();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = parse(text, 0);
  const Outcome cut = parse(text, data[0]);
  auto agree = [](const Outcome& a, const Outcome& b) {
    if (a.failed == b.failed) return a == b;
    const Outcome& failed = a.failed ? a : b;
    const Outcome& other = a.failed ? b : a;
    return failed.events.size() <= other.events.size() &&
           std::equal(failed.events.begin(), failed.events.end(), other.events.begin());
  };
  if (!agree(whole, cut)) {
    std::fprintf(stderr, "chunking changed the outcome: %zu events%s against %zu%s\n",
                 whole.events.size(), whole.failed ? " then failure" : "", cut.events.size(),
                 cut.failed ? " then failure" : "");
    std::abort();
  }
  return 0;
}
