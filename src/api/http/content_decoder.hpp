// Undoing the Content-Encoding of an answer body as its bytes arrive.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessild::api::http {

class ContentDecoder {
 public:
  // For a Content-Encoding value: none or "identity" passes bytes through;
  // "gzip" (or "x-gzip") and "deflate" (zlib-wrapped or raw) are undone, in
  // reverse order when several are listed. Any other coding is refused.
  static std::expected<ContentDecoder, std::string> for_encoding(
      std::optional<std::string_view> content_encoding);

  ContentDecoder(ContentDecoder&&) noexcept;
  ContentDecoder& operator=(ContentDecoder&&) noexcept;
  ~ContentDecoder();

  // Appends what the bytes decode to; fails on data that is not valid.
  std::expected<void, std::string> feed(std::string_view in, std::string& out);
  // At the end of the body: fails when a compressed stream was cut short.
  std::expected<void, std::string> finish();

  bool identity() const { return stages_.empty(); }

 private:
  struct Stage;
  ContentDecoder() = default;
  std::vector<std::unique_ptr<Stage>> stages_;  // outermost coding first
};

}  // namespace tessild::api::http
