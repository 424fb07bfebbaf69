// Undoing the Content-Encoding of an answer body as its bytes arrive, a
// bounded piece at a time: a few compressed bytes may stand for gigabytes,
// so the caller sees every piece before more is made.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/error.hpp"

namespace tessild::http {

class ContentDecoder {
 public:
  // For a Content-Encoding value: none or "identity" passes bytes through;
  // "gzip" (or "x-gzip") and "deflate" (zlib-wrapped or raw) are undone.
  // Any other coding is refused, and so are two codings stacked: each
  // multiplies what the other makes. Every error is a Decode whose text
  // says why ("the gzip data ends early"), for the caller's sentence.
  static HttpResult<ContentDecoder> for_encoding(std::optional<std::string_view> content_encoding);

  ContentDecoder(ContentDecoder&&) noexcept;
  ContentDecoder& operator=(ContentDecoder&&) noexcept;
  ~ContentDecoder();

  // Decodes from the front of `in`, appending at most `max_out` bytes to
  // `out`, and gives how many bytes of `in` it used. While it used less
  // than all, or pending(), the rest waits for another call (with no input
  // when all was used). Fails on data that is not valid.
  HttpResult<std::size_t> decode(std::string_view in, std::string& out, std::size_t max_out);
  // Whether output may be left from input already used: the last decode
  // stopped at its `max_out`.
  bool pending() const;
  // At the end of the body: fails when a compressed stream was cut short.
  HttpResult<void> finish();

  bool identity() const { return !stage_; }

 private:
  struct Stage;
  ContentDecoder() = default;
  std::unique_ptr<Stage> stage_;
};

}  // namespace tessild::http
