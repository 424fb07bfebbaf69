/*
 * Undoes the content codings of an HTTP body while it arrives in pieces. for_encoding turns the
 * header value into a chain of zlib stages, feed sends each piece through the chain, and finish
 * reports data that stopped short. Every stage keeps its inflate state between calls, so pieces
 * must be fed in order, and finish must be called after the last one because feed cannot tell a
 * pause from a missing end.
 */
#include "api/http/content_decoder.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "api/http/headers.hpp"

namespace tessild::api::http {

// One coding to undo. It owns memory that zlib allocates, and zlib's state points back at the
// z_stream, so a stage is neither copied nor moved; the decoder holds stages by pointer and can
// itself be moved.
struct ContentDecoder::Stage {
  enum class Coding { Gzip, Deflate };

  explicit Stage(Coding c) : coding(c) {}
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  ~Stage() {
    if (initialised) inflateEnd(&z);
  }

  std::string_view name() const { return coding == Coding::Gzip ? "gzip" : "deflate"; }

  // The window bits also choose the wrapper zlib expects: 15 + 16 for gzip, 15 for a zlib header,
  // -15 for raw deflate.
  std::expected<void, std::string> init(int window_bits) {
    z = {};
    if (inflateInit2(&z, window_bits) != Z_OK) return std::unexpected("zlib could not start");
    initialised = true;
    return {};
  }

  std::expected<void, std::string> feed(std::string_view in, std::string& out) {
    if (!initialised) {
      // A zlib header is two bytes; a raw deflate stream has none.
      pending.append(in);
      if (coding == Coding::Gzip) {
        if (auto r = init(15 + 16); !r) return r;
      } else {
        // The first piece may be a single byte; it waits in pending until the second comes.
        if (pending.size() < 2) return {};
        auto b0 = static_cast<std::uint8_t>(pending[0]);
        auto b1 = static_cast<std::uint8_t>(pending[1]);
        // Both forms are sent under the name deflate, so the bytes decide. 0x78 0x9C passes: the
        // low four bits are 8, and 120 * 256 + 156 = 30876 is 31 * 996.
        bool zlib_header = (b0 & 0x0F) == 8 && (b0 * 256 + b1) % 31 == 0;
        if (auto r = init(zlib_header ? 15 : -15); !r) return r;
      }
      std::string first = std::move(pending);
      pending.clear();
      return inflate_all(first, out);
    }
    return inflate_all(in, out);
  }

  std::expected<void, std::string> inflate_all(std::string_view in, std::string& out) {
    seen_input = seen_input || !in.empty();
    while (!in.empty()) {
      if (ended) {
        // Another gzip member may follow; anything else after the end is
        // ignored, as gunzip does.
        if (coding != Coding::Gzip || static_cast<std::uint8_t>(in.front()) != 0x1F) return {};
        // Starts over for the next member with the same window bits, without allocating anew.
        inflateReset(&z);
        ended = false;
      }
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      // zlib's count can be narrower than size_t, so a huge piece is offered in slices of at most
      // 1 GiB.
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), 1u << 30));
      std::size_t offered = z.avail_in;
      for (;;) {
        char buf[64 * 1024];
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        int rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        if (rc == Z_STREAM_END) {
          ended = true;
          break;
        }
        // Neither case is corruption: zlib just needs more input. A full output buffer does not
        // stop the loop even with no input left, since zlib may still hold decoded bytes.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) break;
        // Output decoded before the fault has been appended to out by now, so a caller that gets
        // an error may find partial text there.
        if (rc != Z_OK) {
          std::string why = z.msg ? z.msg : "invalid data";
          return std::unexpected("the " + std::string(name()) + " data is corrupt (" + why + ")");
        }
      }
      // Drops only what zlib consumed. If 100 bytes were offered and the stream ended with 20
      // unused, those 20 stay for the check for another member.
      in.remove_prefix(offered - z.avail_in);
      // Input left over without an end would mean no progress; zlib
      // reports that as an error above, so this is only a guard.
      if (!ended && !in.empty())
        return std::unexpected("the " + std::string(name()) + " data is corrupt");
    }
    return {};
  }

  std::expected<void, std::string> finish() {
    if (!seen_input && pending.empty()) return {};  // no body at all
    // Also catches a deflate body of one byte, which is still in pending and never reached zlib.
    if (!ended) return std::unexpected("the " + std::string(name()) + " data ends early");
    return {};
  }

  Coding coding;
  z_stream z{};
  bool initialised = false;
  bool ended = false;
  bool seen_input = false;
  std::string pending;
};

// Defaulted here, where Stage is complete, because destroying the stage pointers needs its full
// definition.
ContentDecoder::ContentDecoder(ContentDecoder&&) noexcept = default;
ContentDecoder& ContentDecoder::operator=(ContentDecoder&&) noexcept = default;
ContentDecoder::~ContentDecoder() = default;

std::expected<ContentDecoder, std::string> ContentDecoder::for_encoding(
    std::optional<std::string_view> content_encoding) {
  ContentDecoder decoder;
  if (!content_encoding) return decoder;
  std::string_view rest = *content_encoding;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view coding = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
      coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
      coding.remove_suffix(1);
    // Empty items and identity add no stage, so "gzip, , identity" yields just one.
    if (coding.empty() || equals_ignoring_case(coding, "identity")) continue;
    if (equals_ignoring_case(coding, "gzip") || equals_ignoring_case(coding, "x-gzip"))
      decoder.stages_.push_back(std::make_unique<Stage>(Stage::Coding::Gzip));
    else if (equals_ignoring_case(coding, "deflate"))
      decoder.stages_.push_back(std::make_unique<Stage>(Stage::Coding::Deflate));
    else
      return std::unexpected("the content encoding \"" + std::string(coding) +
                             "\" is not supported");
  }
  // The coding applied last is listed last and undone first.
  std::reverse(decoder.stages_.begin(), decoder.stages_.end());
  return decoder;
}

std::expected<void, std::string> ContentDecoder::feed(std::string_view in, std::string& out) {
  if (stages_.empty()) {
    out.append(in);
    return {};
  }
  // Each stage's output is the next one's input, and only the last writes to out. For "deflate,
  // gzip" the gzip stage runs first and feeds the deflate stage.
  std::string current(in);
  for (std::size_t i = 0; i < stages_.size(); ++i) {
    std::string next;
    if (auto r = stages_[i]->feed(current, i + 1 == stages_.size() ? out : next); !r) return r;
    current = std::move(next);
  }
  return {};
}

// Nothing is left to write out at this point, as feed drains each stage; this only checks that
// every stream reached its end.
std::expected<void, std::string> ContentDecoder::finish() {
  for (auto& stage : stages_)
    if (auto r = stage->finish(); !r) return r;
  return {};
}

}  // namespace tessild::api::http
