// Byte codings the fake service needs: base64 for bytes in JSON, and the
// content codings it can answer with.
#pragma once

#include <string>
#include <string_view>

namespace fake_service {

std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

// "gzip" or "deflate" (zlib-wrapped).
std::string compress(std::string_view bytes, std::string_view coding);

}  // namespace fake_service
