// An answer body as text, as a person would read it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessild::http {

// A byte-order mark decides the encoding (and is dropped); else the charset
// of the Content-Type value; else UTF-8. The charset labels are the web's:
// UTF-8, UTF-16LE and UTF-16BE, and windows-1252 for Latin-1 and ASCII; an
// unknown label means UTF-8. Bytes that do not decode become U+FFFD.
std::string body_text(std::string_view bytes, std::optional<std::string_view> content_type);

// Text from a server for an error text or a log line: control characters
// (C0, DEL and C1) escaped as the configuration's excerpts show them (\n,
// \r, \t, else \u{1b}), so that it stays one line and sends the terminal
// nothing; cut after `max_chars` characters with "…", and with "…" too
// when `cut` says the text was cut already.
std::string shown_excerpt(std::string_view text, std::size_t max_chars, bool cut = false);

}  // namespace tessild::http
