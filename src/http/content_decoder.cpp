/*
 * Undoes the gzip or deflate coding of a body piece by piece, with a cap on the output of each
 * call. for_encoding reads the header value and makes at most one Stage, which wraps a zlib
 * stream; without a Stage the bytes pass through unchanged. The caller feeds decode, offers again
 * whatever input was not used, calls once more while pending is true, and calls finish after the
 * last piece to learn whether the data was complete.
 */
#include "http/content_decoder.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "base/text.hpp"
#include "http/headers.hpp"

namespace tessild::http {

namespace {

// What one inflate call may write at most.
constexpr std::size_t kInflateStep = 64 * 1024;

}  // namespace

// A Stage must stay at one address, because zlib's state points back at its z_stream. Hence no
// copies; the decoder holds it by pointer, and moving the decoder leaves the Stage in place.
struct ContentDecoder::Stage {
  enum class Coding { Gzip, Deflate };

  explicit Stage(Coding c) : coding(c) {}
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  ~Stage() {
    if (initialised) inflateEnd(&z);
  }

  std::string_view name() const { return coding == Coding::Gzip ? "gzip" : "deflate"; }
  static std::unexpected<Error> undecodable(std::string why) {
    return std::unexpected(Error(Error::Kind::Decode, std::move(why)));
  }
  std::unexpected<Error> corrupt(std::string_view why) const {
    return undecodable("the " + std::string(name()) + " data is corrupt (" + std::string(why) +
                       ")");
  }

  // The sign and size of window_bits pick the wrapper: 15 + 16 expects gzip, 15 expects zlib and
  // -15 raw deflate. Clearing z first gives zlib null allocator hooks, which select its default
  // ones.
  HttpResult<void> init(int window_bits) {
    z = {};
    if (inflateInit2(&z, window_bits) != Z_OK) return undecodable("zlib could not start");
    initialised = true;
    return {};
  }

  // Gives the number of bytes of this `in` that were taken. This may be fewer than offered when
  // the budget runs out; the rest has to be offered again.
  HttpResult<std::size_t> decode(std::string_view in, std::string& out, std::size_t max_out) {
    seen_input = seen_input || !in.empty();
    full = false;
    std::size_t used = 0;
    if (!initialised) {
      if (coding == Coding::Gzip) {
        if (auto r = init(15 + 16); !r) return std::unexpected(r.error());
      } else {
        // A zlib header is two bytes; a raw deflate stream has none.
        const std::size_t take = std::min(in.size(), 2 - sniffed.size());
        sniffed.append(in.substr(0, take));
        in.remove_prefix(take);
        used += take;
        // Still too short to tell the kind. The byte is kept in sniffed and reported as used, so
        // the caller does not send it twice.
        if (sniffed.size() < 2) return used;
        auto b0 = static_cast<std::uint8_t>(sniffed[0]);
        auto b1 = static_cast<std::uint8_t>(sniffed[1]);
        // The low four bits name the method, 8 for deflate, and the two bytes as a big-endian
        // number must divide by 31. For 78 9C that is 120 * 256 + 156 = 30876 = 31 * 996, so it is
        // a zlib header.
        bool zlib_header = (b0 & 0x0F) == 8 && (b0 * 256 + b1) % 31 == 0;
        if (auto r = init(zlib_header ? 15 : -15); !r) return std::unexpected(r.error());
      }
    }
    std::size_t budget = max_out;
    // The sniffed bytes go in first; they were counted as used already.
    while (!sniffed.empty()) {
      auto n = inflate_some(sniffed, out, budget);
      if (!n) return std::unexpected(n.error());
      sniffed.erase(0, *n);
      // What zlib did not take stays in sniffed and goes in first on the next call, ahead of any
      // new input.
      if (full || *n == 0) return used;
    }
    auto n = inflate_some(in, out, budget);
    if (!n) return std::unexpected(n.error());
    return used + *n;
  }

  // Inflates from `in` until it is used up or `budget` runs out; gives the
  // bytes used.
  HttpResult<std::size_t> inflate_some(std::string_view in, std::string& out, std::size_t& budget) {
    std::size_t used = 0;
    for (;;) {
      // Tested before the budget, so that bytes after the end are still taken when the output just
      // filled it. Clearing `ended` for a new member means finish() reports that member too if it
      // is cut short.
      if (ended) {
        if (in.empty()) return used;
        // Another gzip member may follow; anything else after the end is
        // ignored, as gunzip does.
        if (coding != Coding::Gzip || static_cast<std::uint8_t>(in.front()) != 0x1F)
          return used + in.size();
        inflateReset(&z);
        ended = false;
      }
      // A spent budget counts as full even if zlib has nothing more to give; the extra call this
      // causes simply writes nothing.
      if (budget == 0) {
        full = true;
        return used;
      }
      const std::size_t step = std::min(budget, kInflateStep);
      // zlib counts input in a uInt, narrower than size_t on 64-bit systems. The cap keeps the
      // cast exact, and the loop offers the rest.
      const std::size_t offered = std::min<std::size_t>(in.size(), 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z.avail_in = static_cast<uInt>(offered);
      // Written in place (g++ 12's resize_and_overwrite loses track of the
      // size when called again).
      const std::size_t before = out.size();
      out.resize(before + step);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
      z.avail_out = static_cast<uInt>(step);
      const int rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t consumed = offered - z.avail_in;
      const std::size_t wrote = step - z.avail_out;
      // Cut back to what was really written before rc is looked at, so that no padding is left in
      // `out` even on an error.
      out.resize(before + wrote);
      in.remove_prefix(consumed);
      used += consumed;
      budget -= wrote;
      if (rc == Z_STREAM_END) {
        ended = true;
        continue;
      }
      if (rc == Z_BUF_ERROR) return used;  // no progress: it wants more input
      if (rc != Z_OK) return corrupt(z.msg ? z.msg : "invalid data");
      // Room left in the output shows that zlib is holding nothing back. With the step filled
      // exactly there may be more, so the loop goes round again even without input.
      if (in.empty() && z.avail_out != 0) return used;
    }
  }

  // Input without a proper end is an error, be it a cut stream or a single sniffed byte of
  // deflate.
  HttpResult<void> finish() {
    if (!seen_input) return {};  // no body at all
    if (!ended) return undecodable("the " + std::string(name()) + " data ends early");
    return {};
  }

  Coding coding;
  z_stream z{};
  bool initialised = false;
  bool ended = false;
  bool seen_input = false;
  bool full = false;    // the last decode stopped at its budget
  std::string sniffed;  // the first bytes of a deflate stream, until its kind is known
};

// Destroying a Stage needs its full definition, so these are defaulted here, below it.
ContentDecoder::ContentDecoder(ContentDecoder&&) noexcept = default;
ContentDecoder& ContentDecoder::operator=(ContentDecoder&&) noexcept = default;
ContentDecoder::~ContentDecoder() = default;

HttpResult<ContentDecoder> ContentDecoder::for_encoding(
    std::optional<std::string_view> content_encoding) {
  ContentDecoder decoder;
  if (!content_encoding) return decoder;
  std::string_view rest = *content_encoding;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view coding = text::trim_ascii(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Empty items and identity change nothing, so "identity, , gzip" counts as one coding.
    if (coding.empty() || text::equals_ignoring_ascii_case(coding, "identity")) continue;
    std::optional<Stage::Coding> kind;
    if (text::equals_ignoring_ascii_case(coding, "gzip") ||
        text::equals_ignoring_ascii_case(coding, "x-gzip"))
      kind = Stage::Coding::Gzip;
    else if (text::equals_ignoring_ascii_case(coding, "deflate"))
      kind = Stage::Coding::Deflate;
    else
      return Stage::undecodable("the content encoding \"" + std::string(coding) +
                                "\" is not supported");
    if (decoder.stage_)
      return Stage::undecodable("the content encoding \"" +
                                std::string(text::trim_ascii(*content_encoding)) +
                                "\" stacks codings; only one is undone");
    decoder.stage_ = std::make_unique<Stage>(*kind);
  }
  return decoder;
}

HttpResult<std::size_t> ContentDecoder::decode(std::string_view in, std::string& out,
                                               std::size_t max_out) {
  if (!stage_) {
    // Here the returned count alone tells the caller that input is left over, as pending() stays
    // false without a Stage.
    const std::size_t n = std::min(in.size(), max_out);
    out.append(in.substr(0, n));
    return n;
  }
  return stage_->decode(in, out, max_out);
}

// True when the last decode stopped at its budget. Output may then still be waiting inside zlib,
// so decode is worth calling again even with no new input.
bool ContentDecoder::pending() const {
  return stage_ && stage_->full;
}

HttpResult<void> ContentDecoder::finish() {
  return stage_ ? stage_->finish() : HttpResult<void>{};
}

}  // namespace tessild::http
