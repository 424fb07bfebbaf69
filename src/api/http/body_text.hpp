// An answer body as text, as a person would read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessild::api::http {

// A byte-order mark decides the encoding (and is dropped); else the charset
// of the Content-Type value; else UTF-8. The charset labels are the web's:
// UTF-8, UTF-16LE and UTF-16BE, and windows-1252 for Latin-1 and ASCII; an
// unknown label means UTF-8. Bytes that do not decode become U+FFFD.
std::string body_text(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace tessild::api::http
